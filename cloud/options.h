// The command line of tavaro-cloud: serving options with their defaults, the staff
// subcommands, and the backup and restore commands.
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

enum class Command { Serve, StaffGrant, StaffRevoke, StaffList, Backup, Restore, Help };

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
  bool force = false;       // staff revoke: also the last staff member
  std::string restoreFile;  // restore FILE
  // The address users reach the service under ("https://tavaro.example.org"), without a
  // trailing slash; empty: the address it listens on.
  std::string publicUrl;
  // Peers whose X-Forwarded-For names the client (--trusted-proxy; with --public-url and none
  // given: 127.0.0.1 and ::1, where the proxy in front runs).
  std::vector<std::string> trustedProxies;
  // Password-reset mail over SMTP (--smtp smtp://host:port or smtps://...); empty: the outbox.
  std::string smtpUrl;
  std::string smtpUser;
  std::string smtpPasswordFile;  // --smtp-password-file
  std::string smtpPassword;      // from $TAVARO_CLOUD_SMTP_PASSWORD (never the command line)
  bool smtpInsecure = false;     // allow SMTP without STARTTLS
  std::string mailFrom;          // --mail-from
};

/// Reads the environment variable `name`, or nullopt.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

/// Parses the arguments after the program name. Errors say what is wrong in one line.
Outcome<Options> parseOptions(const std::vector<std::string>& args, const EnvLookup& env);

/// Splits "HOST:PORT", "[V6]:PORT" or "PORT"; false when malformed.
bool parseListen(const std::string& text, std::string* host, unsigned short* port);

/// The public address "http(s)://HOST[:PORT]" without a trailing slash, or an error naming the
/// fault (a path, query, user name or another scheme).
Outcome<std::string> parsePublicUrl(const std::string& text);

/// True for 127.0.0.0/8 and ::1.
bool isLoopback(const std::string& host);

/// The help text.
std::string usageText();

}  // namespace tavaro::cloud

#endif  // TAVARO_CLOUD_OPTIONS_H_
