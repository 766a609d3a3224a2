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
    EXPECT_TRUE(parseOptions({"--listen", listen, "--allow-remote"}, env).ok()) << listen;
  }
  for (const char* bad : {"127.0.0.1:", "127.0.0.1:70000", "host:1", "::1:80", "x"}) {
    EXPECT_FALSE(parseOptions({"--listen", bad}, env).ok()) << bad;
  }
  EXPECT_FALSE(parseOptions({"--bogus"}, env).ok());
  EXPECT_FALSE(parseOptions({"--data"}, env).ok());
  EXPECT_FALSE(parseOptions({"--project", "Bad_Id"}, env).ok());
}

}  // namespace
}  // namespace tavaro::cloud
