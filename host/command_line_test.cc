/*
 * Quotes arguments, splits the result again with a reader written for the test and expects the
 * same arguments back. The table also fixes the exact quoted text, so that needless quoting shows
 * up as well.
 */
#include "host/command_line.h"

#include <gtest/gtest.h>

namespace tavaro {
namespace {

// Splits a command line by the rules of CommandLineToArgvW for the arguments after the first,
// so that the quoting is checked against the reader and not against a second copy of itself.
std::vector<std::string> splitLikeWindows(const std::string& line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string arg;
    bool quoted = false;
    for (; i < line.size(); ++i) {
      char c = line[i];
      if (c == '\\') {
        // Counts a whole run of backslashes, since their meaning depends on what follows the run.
        // Before a quote each pair gives one backslash: three and a quote give one backslash and a
        // literal quote.
        size_t n = 0;
        while (i < line.size() && line[i] == '\\') ++n, ++i;
        if (i < line.size() && line[i] == '"') {
          arg.append(n / 2, '\\');
          if (n % 2 == 1) {
            arg.push_back('"');
            continue;
          }
          // After an even run the quote still has to be read as a delimiter. Stepping back lets
          // the loop's increment land on it; in the odd case above the increment skips it.
          --i;
          continue;
        }
        arg.append(n, '\\');
        --i;
        continue;
      }
      if (c == '"') {
        // Inside a quoted stretch two quotes in a row stand for one, and the stretch goes on.
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg.push_back('"');
          ++i;
          continue;
        }
        quoted = !quoted;
        continue;
      }
      if (!quoted && (c == ' ' || c == '\t')) break;
      arg.push_back(c);
    }
    // Also reached with an empty text, so a bare pair of quotes counts as an argument.
    out.push_back(arg);
  }
  return out;
}

TEST(QuoteWindowsArg, WritesEachArgumentAsTheProgramReadsIt) {
  struct Case {
    std::string arg;
    std::string quoted;
  };
  const Case cases[] = {
      {"--no-first-run", "--no-first-run"},
      {"", "\"\""},
      {"--user-data-dir=C:\\Users\\Jürg Müller\\AppData\\Local\\Tavaro-Anwesenheit\\Fenster",
       "\"--user-data-dir=C:\\Users\\Jürg Müller\\AppData\\Local\\Tavaro-Anwesenheit\\Fenster\""},
      {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"C:\\plain\\path\\", "C:\\plain\\path\\"},
      {"tab\there", "\"tab\there\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quoteWindowsArg(c.arg), c.quoted) << c.arg;
    std::vector<std::string> back = splitLikeWindows(quoteWindowsArg(c.arg));
    ASSERT_EQ(back.size(), 1u) << c.arg;
    EXPECT_EQ(back[0], c.arg);
  }
}

TEST(WindowsCommandLine, KeepsEveryArgumentApart) {
  // The third argument is empty and the second ends in a backslash right before its closing quote;
  // either would shift or merge its neighbours if quoted wrongly.
  const std::vector<std::string> args = {"--app=http://127.0.0.1:47831/",
                                         "--user-data-dir=C:\\Users\\A B\\Fenster\\", "",
                                         "x\"y"};
  std::string line = windowsCommandLine("C:\\Program Files (x86)\\Edge\\msedge.exe", args);
  std::vector<std::string> back = splitLikeWindows(line);
  // The program and its four arguments.
  ASSERT_EQ(back.size(), 5u);
  EXPECT_EQ(back[0], "C:\\Program Files (x86)\\Edge\\msedge.exe");
  for (size_t i = 0; i < args.size(); ++i) EXPECT_EQ(back[i + 1], args[i]);
}

}  // namespace
}  // namespace tavaro
