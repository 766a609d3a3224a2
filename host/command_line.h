#ifndef TAVARO_HOST_COMMAND_LINE_H_
#define TAVARO_HOST_COMMAND_LINE_H_

#include <string>
#include <vector>

namespace tavaro {

/// One argument written so that a Windows program that splits its command line by the usual
/// rules (CommandLineToArgvW, the C runtime) gets it back unchanged: quoted when it is empty or
/// holds a blank, tab, line break or quote; backslashes doubled only where they precede a
/// quote. UTF-8 in, UTF-8 out.
std::string quoteWindowsArg(const std::string& arg);

/// The whole command line for starting `program` with `args`.
std::string windowsCommandLine(const std::string& program, const std::vector<std::string>& args);

}  // namespace tavaro

#endif  // TAVARO_HOST_COMMAND_LINE_H_
