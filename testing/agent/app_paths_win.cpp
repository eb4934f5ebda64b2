#include "agent/app_paths_win.h"

#include <cstring>

#include "common/agent_contract.h"
#include "common/scoped_handle_win.h"

namespace halden::testing {
namespace {

const wchar_t* Key() { return AsWide(agent::kAppPathsKey); }
const wchar_t* Value() { return AsWide(agent::kAppPathsValue); }

LSTATUS CreateKey(UniqueRegKey& key, REGSAM access) {
  return RegCreateKeyExW(HKEY_LOCAL_MACHINE, Key(), 0, nullptr, 0, access, nullptr, key.put(), nullptr);
}

bool KeyExists() {
  UniqueRegKey key;
  return RegOpenKeyExW(HKEY_LOCAL_MACHINE, Key(), 0, KEY_QUERY_VALUE, key.put()) == ERROR_SUCCESS;
}

}  // namespace

std::optional<RegistryData> ReadAppPathsData() {
  UniqueRegKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, Key(), 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  RegistryData data;
  DWORD size = 0;
  if (RegQueryValueExW(key.get(), Value(), nullptr, &data.type, nullptr, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  data.bytes.resize(size);
  if (size > 0 &&
      RegQueryValueExW(key.get(), Value(), nullptr, &data.type, data.bytes.data(), &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  data.bytes.resize(size);
  return data;
}

std::optional<std::u16string> ReadAppPathsValue() {
  const std::optional<RegistryData> data = ReadAppPathsData();
  if (!data || data->type != REG_SZ) return std::nullopt;
  std::u16string text(data->bytes.size() / sizeof(char16_t), u'\0');
  if (!text.empty()) std::memcpy(&text[0], data->bytes.data(), text.size() * sizeof(char16_t));
  return text.substr(0, text.find(u'\0'));
}

DWORD SetAppPathsValue(const std::u16string& text) {
  return SetAppPathsData(REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
}

DWORD SetAppPathsData(DWORD type, const void* data, DWORD bytes) {
  UniqueRegKey key;
  if (const LSTATUS status = CreateKey(key, KEY_SET_VALUE)) return static_cast<DWORD>(status);
  return static_cast<DWORD>(RegSetValueExW(key.get(), Value(), 0, type, static_cast<const BYTE*>(data), bytes));
}

DWORD DeleteAppPathsValue() {
  UniqueRegKey key;
  if (const LSTATUS status = CreateKey(key, KEY_SET_VALUE)) return static_cast<DWORD>(status);
  return static_cast<DWORD>(RegDeleteValueW(key.get(), Value()));
}

AppPathsOverride::AppPathsOverride() : key_existed_(KeyExists()), saved_(ReadAppPathsData()) {}

std::string AppPathsOverride::Restore() {
  if (restored_) return std::string();
  restored_ = true;
  if (saved_) {
    if (SetAppPathsData(saved_->type, saved_->bytes.data(), static_cast<DWORD>(saved_->bytes.size())) != 0) {
      return "the registry value could not be restored";
    }
    return "registry value restored to its previous data";
  }
  UniqueRegKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, Key(), 0, KEY_QUERY_VALUE | KEY_SET_VALUE, key.put()) != ERROR_SUCCESS) {
    return "the registry value is gone already";
  }
  RegDeleteValueW(key.get(), Value());
  if (key_existed_) return "registry value removed";
  DWORD subkeys = 0;
  DWORD values = 0;
  RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                   nullptr, nullptr);
  key.reset();
  if (subkeys != 0 || values != 0) return "registry value removed";
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, Key());
  return "registry value and its key removed";
}

}  // namespace halden::testing
