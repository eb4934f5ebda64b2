#include <iostream>
#include <string>
#include <vector>

#include "common/text.h"
#include "tool.h"

int main(int argc, char** argv) {
  try {
    std::vector<std::u16string> args;
    for (int i = 1; i < argc; ++i) args.push_back(halden::Utf8ToUtf16(argv[i]));
    return halden::tool::RunTool(args, std::cout, std::cerr);
  } catch (...) {
    return 2;
  }
}
