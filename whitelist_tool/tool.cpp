#include "tool.h"

#include <cstring>
#include <exception>
#include <new>

#include "build_settings.h"
#include "check.h"
#include "common/text.h"
#include "file_io.h"
#include "whitelist/whitelist_file.h"

namespace halden::tool {

namespace {

const char kUsage[] =
    "usage: whitelist-tool encrypt [--force] IN.json OUT.dat\n"
    "       whitelist-tool decrypt [--force] IN.dat [OUT.json]\n"
    "       whitelist-tool check [--json | --dat] FILE\n"
    "       whitelist-tool --help\n"
    "       whitelist-tool --version\n";

struct UsageError {
  std::string message;
};

std::string Utf8(const std::u16string& text) { return Utf16ToUtf8(text); }

// Splits options from operands; options must be known to the command.
struct Parsed {
  std::vector<std::u16string> operands;
  std::vector<std::u16string> options;
};

Parsed Split(const std::vector<std::u16string>& args, std::size_t from,
             const std::vector<std::u16string>& known, const std::string& command) {
  Parsed p;
  bool operands_only = false;
  for (std::size_t i = from; i < args.size(); ++i) {
    const std::u16string& a = args[i];
    if (!operands_only && a == u"--") {
      operands_only = true;
    } else if (!operands_only && a.size() > 1 && a[0] == u'-') {
      bool ok = false;
      for (const auto& k : known) ok = ok || a == k;
      if (!ok) throw UsageError{command + " does not know the option \"" + Utf8(a) + "\"."};
      p.options.push_back(a);
    } else {
      p.operands.push_back(a);
    }
  }
  return p;
}

bool Has(const Parsed& p, const std::u16string& option) {
  for (const auto& o : p.options) {
    if (o == option) return true;
  }
  return false;
}

// Writing the output over the input would destroy the input first.
void RefuseSameFile(const std::u16string& in, const std::u16string& out) {
  if (SameFile(in, out)) {
    throw UsageError{Utf8(out) + " is the input file itself; write the output to another file."};
  }
}

// An output file that is read-only, or another account's, was protected on
// purpose; it is replaced only when asked to.
bool RefuseProtectedOutput(const Parsed& p, const std::u16string& out, std::ostream& err) {
  if (Has(p, u"--force")) return false;
  const std::string why = ProtectedOutput(out);
  if (why.empty()) return false;
  err << "whitelist-tool: " << why << "; nothing was written. --force replaces it.\n";
  return true;
}

bool StripByteOrderMark(std::vector<std::uint8_t>& bytes) {
  if (bytes.size() < 3 || bytes[0] != 0xEF || bytes[1] != 0xBB || bytes[2] != 0xBF) return false;
  bytes.erase(bytes.begin(), bytes.begin() + 3);
  return true;
}

std::string Refusal(int status) {
  return "status " + std::to_string(status) + " (" + WhitelistStatusMeaning(status) + ")";
}

int Encrypt(const std::vector<std::u16string>& args, std::ostream& out, std::ostream& err) {
  const Parsed p = Split(args, 1, {u"--force"}, "encrypt");
  if (p.operands.size() != 2) throw UsageError{"encrypt takes an input JSON file and an output file."};
  RefuseSameFile(p.operands[0], p.operands[1]);
  if (RefuseProtectedOutput(p, p.operands[1], err)) return kExitUsage;
  std::vector<std::uint8_t> json;
  std::string error;
  if (!ReadFileBytes(p.operands[0], json, error)) {
    err << "whitelist-tool: " << error << "\n";
    return kExitUsage;
  }
  // The plug-in's JSON reader does not skip a byte-order mark: it is no part
  // of the text, and is left out.
  if (StripByteOrderMark(json)) {
    err << "whitelist-tool: note: " << Utf8(p.operands[0])
        << " starts with a UTF-8 byte-order mark, which the plug-in cannot read; it is left out.\n";
  }
  const auto cipher = WhitelistCipher(json.data(), json.size());
  Json::Value root;
  std::string parse_errors;
  const int status = DecodeWhitelistBytes(cipher.data(), cipher.size(), root, &parse_errors);
  std::string refusal;
  if (status != kWhitelistOk) {
    refusal = "the plug-in would refuse the result: " + Refusal(status);
    if (!parse_errors.empty()) refusal += "\n" + parse_errors;
  } else if (!root.isObject()) {
    refusal = "the plug-in would refuse the result: its JSON root is not an object, so both lists "
              "would stay empty";
  }
  if (!refusal.empty() && !Has(p, u"--force")) {
    err << "whitelist-tool: " << Utf8(p.operands[0]) << ": " << refusal
        << "\nNothing was written; --force writes it anyway.\n";
    return kExitRefused;
  }
  if (!WriteFileBytes(p.operands[1], cipher, error, Has(p, u"--force"))) {
    err << "whitelist-tool: " << error << "\n";
    return kExitUsage;
  }
  out << "Wrote " << Utf8(p.operands[1]) << ": " << cipher.size()
      << " bytes, encrypted with the configured key.\n";
  // Done as asked: --force is for reproducing a broken file.
  if (!refusal.empty()) err << "whitelist-tool: written as asked (--force), but " << refusal << "\n";
  return kExitOk;
}

int Decrypt(const std::vector<std::u16string>& args, std::ostream& out, std::ostream& err) {
  const Parsed p = Split(args, 1, {u"--force"}, "decrypt");
  if (p.operands.empty() || p.operands.size() > 2) {
    throw UsageError{"decrypt takes an encrypted file and, optionally, the file to write the JSON to."};
  }
  if (p.operands.size() == 2) {
    RefuseSameFile(p.operands[0], p.operands[1]);
    if (RefuseProtectedOutput(p, p.operands[1], err)) return kExitUsage;
  }
  std::vector<std::uint8_t> cipher;
  std::string error;
  if (!ReadFileBytes(p.operands[0], cipher, error)) {
    err << "whitelist-tool: " << error << "\n";
    return kExitUsage;
  }
  auto plain = WhitelistCipher(cipher.data(), cipher.size());
  // The plug-in reads the text only up to its first zero byte.
  const void* zero = plain.empty() ? nullptr : std::memchr(plain.data(), 0, plain.size());
  if (zero) {
    const auto at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - plain.data());
    err << "whitelist-tool: note: the decrypted data has a zero byte at offset " << at
        << "; the plug-in reads only the text before it, and only that is written.\n";
    plain.resize(at);
  }
  if (p.operands.size() == 2) {
    if (!WriteFileBytes(p.operands[1], plain, error, Has(p, u"--force"))) {
      err << "whitelist-tool: " << error << "\n";
      return kExitUsage;
    }
  } else {
    out.write(reinterpret_cast<const char*>(plain.data()), static_cast<std::streamsize>(plain.size()));
    out.flush();
  }
  Json::Value root;
  const int status = DecodeWhitelistBytes(cipher.data(), cipher.size(), root);
  if (status != kWhitelistOk) {
    err << "whitelist-tool: " << Utf8(p.operands[0]) << ": the plug-in would refuse this file: "
        << Refusal(status) << "\n";
    return kExitRefused;
  }
  return kExitOk;
}

int Check(const std::vector<std::u16string>& args, std::ostream& out, std::ostream& err) {
  const Parsed p = Split(args, 1, {u"--json", u"--dat"}, "check");
  if (p.operands.size() != 1) throw UsageError{"check takes one file."};
  if (Has(p, u"--json") && Has(p, u"--dat")) throw UsageError{"check takes --json or --dat, not both."};
  const InputKind kind = Has(p, u"--json") ? InputKind::kJson : Has(p, u"--dat") ? InputKind::kDat
                                                                                  : InputKind::kAuto;
  const CheckResult result = CheckFile(p.operands[0], kind);
  out << result.report;
  if (!result.error.empty()) err << "whitelist-tool: " << result.error << "\n";
  return result.exit_code;
}

int Dispatch(const std::vector<std::u16string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty()) throw UsageError{"no command given."};
  const std::u16string& command = args[0];
  if (command == u"--help" || command == u"-h" || command == u"help") {
    out << HelpText();
    return kExitOk;
  }
  if (command == u"--version") {
    out << VersionText();
    return kExitOk;
  }
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == u"--help" || args[i] == u"-h") {
      out << HelpText();
      return kExitOk;
    }
  }
  if (command == u"encrypt") return Encrypt(args, out, err);
  if (command == u"decrypt") return Decrypt(args, out, err);
  if (command == u"check") return Check(args, out, err);
  throw UsageError{"there is no command \"" + Utf8(command) + "\"."};
}

}  // namespace

std::string VersionText() {
  return std::string("whitelist-tool ") + settings::kVersion + "\n" +
         "whitelist key fingerprint (first 16 hexadecimal digits of its SHA-256): " +
         settings::kKeyFingerprint + "\n" +
         "trusted roots fingerprint (first 16 hexadecimal digits of the SHA-256 of the pinned thumbprints, "
         "lower case, separated by \"|\"): " +
         settings::kRootsFingerprint + "\n" +
         "built with the tests' settings: " + (settings::kTestSettings ? "yes" : "no") + "\n";
}

std::string HelpText() {
  return std::string(
             "whitelist-tool: shows what the network log plug-in makes of a whitelist file\n"
             "(WhiteIpDns.dat), and converts between that file and its JSON text.\n\n") +
         kUsage +
         "\n"
         "Commands:\n"
         "  encrypt IN.json OUT.dat\n"
         "      Encrypts the JSON text in IN.json with the configured RC4 key into OUT.dat, the\n"
         "      form the agent writes. It refuses (exit 1), and writes nothing, when the plug-in\n"
         "      would refuse the result (too large, not JSON, a root that is not an object).\n"
         "  decrypt IN.dat [OUT.json]\n"
         "      Decrypts IN.dat and writes its JSON text to OUT.json, or to standard output. Like\n"
         "      the plug-in, it keeps the text only up to the first zero byte. It still writes the\n"
         "      text when the plug-in would refuse the file, says why and exits 1.\n"
         "  Both refuse (exit 2) to replace an output file that is read-only or belongs to\n"
         "  another account, and never write over their input.\n"
         "  --force: encrypt writes what the plug-in would refuse (to reproduce a broken file)\n"
         "      and exits 0, with a warning naming the status; both replace a read-only output\n"
         "      file or another account's.\n"
         "  check [--json | --dat] FILE\n"
         "      Reads FILE as the plug-in does and prints, for the \"ip\" and the \"domain\" list,\n"
         "      every element of the file with what became of it (taken, or skipped and why), then\n"
         "      every entry as the plug-in holds it (which map, the key, the port set), the entries\n"
         "      dropped when the list is installed, and warnings about entries that can never match\n"
         "      as written. FILE is taken as plain JSON when it is text that starts (after a\n"
         "      byte-order mark, blanks or comments) with \"{\" or \"[\", otherwise as an\n"
         "      encrypted .dat; --json or --dat says which it is.\n"
         "  --help\n"
         "      Prints this text.\n"
         "  --version\n"
         "      Prints the version, the fingerprint of the key it was built with (never the key),\n"
         "      the fingerprint of the root certificates it pins for the plug-in's companion\n"
         "      modules, and whether it was built with the tests' settings, to compare with a\n"
         "      plug-in's version resource.\n"
         "\n"
         "Exit codes:\n"
         "  0  done; for check, the plug-in accepts the file (warnings do not change this);\n"
         "     for encrypt --force, written, even when the plug-in would refuse it\n"
         "  1  the plug-in would refuse the file; the output names the status code and its meaning:\n"
         "       1 opening the file failed (missing, or another program holds it open)\n"
         "       2 reading its size failed\n"
         "       3 it is larger than 65,536 bytes\n"
         "       4 reading failed, or returned fewer bytes than the size\n"
         "       6 the decrypted text is empty, or is not valid JSON\n"
         "     255 the file is empty, or no memory could be obtained\n"
         "     or, with status 0, its JSON root is not an object\n"
         "  2  the command could not be carried out: wrong arguments, an input file that is\n"
         "     missing or that the tool cannot read (for every command, check included), an\n"
         "     output it cannot write, or one it may not replace without --force\n";
}

int RunTool(const std::vector<std::u16string>& args, std::ostream& out, std::ostream& err) {
  try {
    return Dispatch(args, out, err);
  } catch (const UsageError& e) {
    err << "whitelist-tool: " << e.message << "\n" << kUsage << "Run \"whitelist-tool --help\" for more.\n";
    return kExitUsage;
  } catch (const std::bad_alloc&) {
    err << "whitelist-tool: there was not enough memory to finish the command.\n";
  } catch (const std::exception& e) {
    err << "whitelist-tool: the command stopped on an unexpected error: " << e.what() << "\n";
  } catch (...) {
    err << "whitelist-tool: the command stopped on an unexpected error.\n";
  }
  return kExitUsage;
}

}  // namespace halden::tool
