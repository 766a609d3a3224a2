// The command line of tavaro-cloud: serving options with their defaults, and the staff
// subcommands.
#ifndef TAVARO_CLOUD_OPTIONS_H_
#define TAVARO_CLOUD_OPTIONS_H_

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "outcome.h"

namespace tavaro::cloud {

inline constexpr const char* kDefaultListen = "127.0.0.1:47820";
inline constexpr const char* kDefaultProject = "tavaro-local";
inline constexpr const char* kDefaultApiKey = "AIzaTavaroLocalStandInKey00000000000000";
inline constexpr const char* kDatabaseFile = "tavaro-cloud.sqlite";
inline constexpr const char* kLogFile = "tavaro-cloud.log";

enum class Command { Serve, StaffGrant, StaffRevoke, StaffList, Help };

struct Options {
  Command command = Command::Serve;
  std::string email;    // staff grant / revoke
  std::string dataDir;  // --data, else ${XDG_DATA_HOME:-$HOME/.local/share}/tavaro-cloud
  std::string host = "127.0.0.1";
  unsigned short port = 47820;
  std::string projectId;  // --project, else TAVARO_CLOUD_PROJECT, else kDefaultProject
  std::string apiKey;     // --api-key, else TAVARO_CLOUD_API_KEY, else kDefaultApiKey
  std::string site;       // --site; empty: none
  bool firstAccountStaff = false;
  bool allowRemote = false;
  bool force = false;  // staff revoke: also the last staff member
};

/// Reads the environment variable `name`, or nullopt.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

/// Parses the arguments after the program name. Errors say what is wrong in one line.
Outcome<Options> parseOptions(const std::vector<std::string>& args, const EnvLookup& env);

/// Splits "HOST:PORT", "[V6]:PORT" or "PORT"; false when malformed.
bool parseListen(const std::string& text, std::string* host, unsigned short* port);

/// True for 127.0.0.0/8 and ::1.
bool isLoopback(const std::string& host);

/// The help text.
std::string usageText();

}  // namespace tavaro::cloud

#endif  // TAVARO_CLOUD_OPTIONS_H_
