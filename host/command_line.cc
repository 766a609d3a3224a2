#include "host/command_line.h"

namespace tavaro {

std::string quoteWindowsArg(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled and the quote escaped; elsewhere they stay.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out.push_back(c);
  }
  // Before the closing quote they are doubled, so that it is not taken as an escaped quote.
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

std::string windowsCommandLine(const std::string& program, const std::vector<std::string>& args) {
  std::string line = quoteWindowsArg(program);
  for (const std::string& a : args) line += " " + quoteWindowsArg(a);
  return line;
}

}  // namespace tavaro
