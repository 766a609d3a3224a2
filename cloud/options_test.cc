#include "options.h"

#include <gtest/gtest.h>

#include <map>

namespace tavaro::cloud {
namespace {

EnvLookup envOf(const std::map<std::string, std::string>& vars) {
  return [vars](const std::string& n) -> std::optional<std::string> {
    auto it = vars.find(n);
    return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
}

TEST(Options, DefaultsNeedNoArgument) {
  auto o = parseOptions({}, envOf({{"HOME", "/home/u"}}));
  ASSERT_TRUE(o.ok()) << o.error().message;
  EXPECT_EQ(o->command, Command::Serve);
  EXPECT_EQ(o->host, "127.0.0.1");
  EXPECT_EQ(o->port, 47820);
  EXPECT_EQ(o->dataDir, "/home/u/.local/share/tavaro-cloud");
  EXPECT_EQ(o->projectId, "tavaro-local");
  EXPECT_EQ(o->apiKey, "AIzaTavaroLocalStandInKey00000000000000");
  EXPECT_EQ(std::string(kDefaultApiKey).size(), 39u);
  EXPECT_FALSE(o->firstAccountStaff);
}

TEST(Options, EnvironmentAndFlagsOverrideInThatOrder) {
  auto env = envOf({{"HOME", "/h"},
                    {"XDG_DATA_HOME", "/xdg"},
                    {"TAVARO_CLOUD_PROJECT", "env-proj"},
                    {"TAVARO_CLOUD_API_KEY", "envkey"}});
  auto o = parseOptions({}, env);
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(o->dataDir, "/xdg/tavaro-cloud");
  EXPECT_EQ(o->projectId, "env-proj");
  EXPECT_EQ(o->apiKey, "envkey");
  o = parseOptions({"--project", "flag-proj", "--api-key=flagkey", "--data", "/d", "--listen",
                    "127.0.0.1:0", "--site", "/s", "--first-account-staff"},
                   env);
  ASSERT_TRUE(o.ok()) << o.error().message;
  EXPECT_EQ(o->projectId, "flag-proj");
  EXPECT_EQ(o->apiKey, "flagkey");
  EXPECT_EQ(o->dataDir, "/d");
  EXPECT_EQ(o->port, 0);
  EXPECT_EQ(o->site, "/s");
  EXPECT_TRUE(o->firstAccountStaff);
}

TEST(Options, StaffCommands) {
  auto env = envOf({{"HOME", "/h"}});
  auto o = parseOptions({"staff", "grant", "A@x.de"}, env);
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(o->command, Command::StaffGrant);
  EXPECT_EQ(o->email, "A@x.de");
  o = parseOptions({"--data", "/d", "staff", "revoke", "a@x.de"}, env);
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(o->command, Command::StaffRevoke);
  EXPECT_FALSE(o->force);
  o = parseOptions({"staff", "revoke", "a@x.de", "--force"}, env);
  ASSERT_TRUE(o.ok());
  EXPECT_TRUE(o->force);
  o = parseOptions({"staff", "list"}, env);
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(o->command, Command::StaffList);
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"staff"},
                                              {"staff", "grant"},
                                              {"staff", "list", "x"},
                                              {"serve"},
                                              {"staff", "grant", "a@x.de", "--force"},
                                              {"--force"}}) {
    EXPECT_FALSE(parseOptions(bad, env).ok()) << bad.size();
  }
}

TEST(Options, RemoteAddressesNeedTheExplicitFlag) {
  auto env = envOf({{"HOME", "/h"}});
  const std::pair<const char*, bool> listens[] = {
      {"127.0.0.1:1", true}, {"localhost:2", true},    {"[::1]:3", true}, {"127.1.2.3:4", true},
      {"0.0.0.0:5", false},  {"192.168.1.2:6", false}, {"[::]:7", false}};
  for (const auto& [listen, loopback] : listens) {
    auto o = parseOptions({"--listen", listen}, env);
    EXPECT_EQ(o.ok(), loopback) << listen;
    if (!loopback) EXPECT_NE(o.error().message.find("--allow-remote"), std::string::npos);
    EXPECT_TRUE(parseOptions({"--listen", listen, "--allow-remote", "--public-url",
                              "https://tavaro.example.org"},
                             env)
                    .ok())
        << listen;
  }
  for (const char* bad : {"127.0.0.1:", "127.0.0.1:70000", "host:1", "::1:80", "x"}) {
    EXPECT_FALSE(parseOptions({"--listen", bad}, env).ok()) << bad;
  }
  EXPECT_FALSE(parseOptions({"--bogus"}, env).ok());
  EXPECT_FALSE(parseOptions({"--data"}, env).ok());
  EXPECT_FALSE(parseOptions({"--project", "Bad_Id"}, env).ok());
}

TEST(Options, AllowRemoteOnlyWithAnHttpsPublicAddress) {
  auto env = envOf({{"HOME", "/h"}});
  for (const std::vector<std::string>& args : {
           std::vector<std::string>{"--listen", "0.0.0.0:5", "--allow-remote"},
           {"--allow-remote"},
           {"--allow-remote", "--public-url", "http://tavaro.example.org"},
       }) {
    auto o = parseOptions(args, env);
    ASSERT_FALSE(o.ok()) << args.size();
    EXPECT_NE(o.error().message.find("https"), std::string::npos) << o.error().message;
  }
  auto o = parseOptions({"--allow-remote", "--public-url", "https://tavaro.example.org/"}, env);
  ASSERT_TRUE(o.ok()) << o.error().message;
  EXPECT_TRUE(o->allowRemote);
}

TEST(Options, PublicUrlIsNormalisedOrRefused) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://Tavaro.Example.org", "https://tavaro.example.org"},
      {"https://tavaro.example.org/", "https://tavaro.example.org"},
      {"https://tavaro.example.org:8443", "https://tavaro.example.org:8443"},
      {"http://127.0.0.1:47820", "http://127.0.0.1:47820"},
      {"https://[2001:db8::1]:443", "https://[2001:db8::1]:443"},
      {"ftp://tavaro.example.org", nullptr},
      {"tavaro.example.org", nullptr},
      {"https://", nullptr},
      {"https://tavaro.example.org/pfad", nullptr},
      {"https://tavaro.example.org?x=1", nullptr},
      {"https://user@tavaro.example.org", nullptr},
      {"https://tavaro.example.org:", nullptr},
      {"https://tavaro.example.org:99999", nullptr},
      {"https://tavaro.example.org:0", nullptr},
      {"https://tava<ro.example.org", nullptr},
      {"https://[zz::1]", nullptr},
  };
  for (const auto& [in, want] : cases) {
    auto url = parsePublicUrl(in);
    if (want) {
      ASSERT_TRUE(url.ok()) << in << ": " << url.error().message;
      EXPECT_EQ(*url, want) << in;
    } else {
      EXPECT_FALSE(url.ok()) << in;
    }
  }
}

TEST(Options, TrustedProxiesDefaultToLoopbackBehindAPublicAddress) {
  auto env = envOf({{"HOME", "/h"}});
  auto o = parseOptions({}, env);
  ASSERT_TRUE(o.ok());
  EXPECT_TRUE(o->trustedProxies.empty());
  o = parseOptions({"--public-url", "https://tavaro.example.org"}, env);
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(o->trustedProxies, (std::vector<std::string>{"127.0.0.1", "::1"}));
  o = parseOptions({"--public-url", "https://t.example.org", "--trusted-proxy", "10.0.0.2",
                    "--trusted-proxy=::1"},
                   env);
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(o->trustedProxies, (std::vector<std::string>{"10.0.0.2", "::1"}));
  EXPECT_FALSE(parseOptions({"--trusted-proxy", "proxy.local"}, env).ok());
}

TEST(Options, SmtpSettings) {
  auto env = envOf({{"HOME", "/h"}});
  auto o = parseOptions(
      {"--smtp", "smtp://mail.example.org:587", "--smtp-user", "tavaro", "--smtp-password-file",
       "/etc/tavaro/smtp", "--mail-from", "tavaro@example.org"},
      env);
  ASSERT_TRUE(o.ok()) << o.error().message;
  EXPECT_EQ(o->smtpUrl, "smtp://mail.example.org:587");
  EXPECT_EQ(o->smtpUser, "tavaro");
  EXPECT_EQ(o->smtpPasswordFile, "/etc/tavaro/smtp");
  EXPECT_FALSE(o->smtpInsecure);
  EXPECT_EQ(o->mailFrom, "tavaro@example.org");

  auto withPassword = envOf({{"HOME", "/h"}, {"TAVARO_CLOUD_SMTP_PASSWORD", "s3cret"}});
  o = parseOptions({"--smtp", "smtps://mail.example.org:465", "--smtp-user", "u", "--mail-from",
                    "a@example.org"},
                   withPassword);
  ASSERT_TRUE(o.ok()) << o.error().message;
  EXPECT_EQ(o->smtpPassword, "s3cret");
  o = parseOptions(
      {"--smtp", "smtp://127.0.0.1:2525", "--smtp-insecure", "--mail-from", "a@example.org"}, env);
  ASSERT_TRUE(o.ok()) << o.error().message;
  EXPECT_TRUE(o->smtpInsecure);

  // Each refused with a message naming what to do instead.
  const std::pair<std::vector<std::string>, const char*> bad[] = {
      {{"--smtp-password", "s3cret"}, "Befehlszeile"},
      {{"--smtp", "smtp://m.example.org", "--smtp-password=s3cret"}, "Befehlszeile"},
      {{"--smtp", "smtp://m.example.org"}, "--mail-from"},
      {{"--smtp", "http://m.example.org", "--mail-from", "a@example.org"}, "smtp://"},
      {{"--smtp", "smtp://", "--mail-from", "a@example.org"}, "smtp://"},
      {{"--smtp", "smtp://u:p@m.example.org", "--mail-from", "a@example.org"}, "smtp://"},
      {{"--smtp", "smtp://m.example.org", "--mail-from", "a@example.org\r\nBcc: x@y.z"},
       "--mail-from"},
      {{"--smtp", "smtp://m.example.org", "--mail-from", "kein-at"}, "--mail-from"},
      {{"--smtp-user", "u"}, "nur mit --smtp"},
      {{"--mail-from", "a@example.org"}, "nur mit --smtp"},
      {{"--smtp", "smtp://m.example.org", "--mail-from", "a@example.org", "--smtp-password-file",
        "/f"},
       "--smtp-user"},
  };
  for (const auto& [args, needle] : bad) {
    auto r = parseOptions(args, env);
    ASSERT_FALSE(r.ok()) << args.back();
    EXPECT_NE(r.error().message.find(needle), std::string::npos) << r.error().message;
  }
  auto twice = parseOptions({"--smtp", "smtp://m.example.org", "--smtp-user", "u", "--mail-from",
                             "a@example.org", "--smtp-password-file", "/f"},
                            withPassword);
  EXPECT_FALSE(twice.ok());
}

TEST(Options, BackupAndRestoreCommands) {
  auto env = envOf({{"HOME", "/h"}});
  auto o = parseOptions({"--data", "/d", "backup"}, env);
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(o->command, Command::Backup);
  o = parseOptions({"restore", "/d/backups/tavaro-cloud-2026-05-01.sqlite"}, env);
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(o->command, Command::Restore);
  EXPECT_EQ(o->restoreFile, "/d/backups/tavaro-cloud-2026-05-01.sqlite");
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"restore"}, {"backup", "x"}, {"restore", "a", "b"}}) {
    EXPECT_FALSE(parseOptions(bad, env).ok()) << bad.size();
  }
}

}  // namespace
}  // namespace tavaro::cloud
