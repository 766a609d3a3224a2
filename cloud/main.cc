// tavaro-cloud: serves the local stand-in for the hosted sign-in, token and document services
// and the web version's site, or runs one staff, backup or restore command on its data folder.
#include <curl/curl.h>
#include <malloc.h>
#include <signal.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "auth.h"
#include "backup.h"
#include "documents.h"
#include "http_server.h"
#include "logger.h"
#include "mailer.h"
#include "oob.h"
#include "options.h"
#include "service.h"
#include "site.h"
#include "staff.h"
#include "store.h"

namespace fs = std::filesystem;
using namespace tavaro::cloud;

namespace {

int fail(const std::string& message) {
  std::cerr << "tavaro-cloud: " << message << "\n";
  return 1;
}

std::string executableDir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.parent_path().string();
}

std::int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int runBackup(const Options& o, const std::string& dbPath,
              const std::function<void(const std::string&)>& log) {
  std::string dir = (fs::path(o.dataDir) / kBackupsDir).string();
  if (o.command == Command::Backup) {
    auto t0 = std::chrono::steady_clock::now();
    auto made = makeBackup(dbPath, dir, nowMillis());
    if (!made) return fail(made.error().message);
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    log("Sicherung " + *made + " (tavaro-cloud backup, " + std::to_string(ms) + " ms)");
    std::cout << "Gesichert: " << *made << " (" << ms << " ms)\n";
    return 0;
  }
  auto lock = DataLock::acquire(o.dataDir, true);
  if (!lock) return fail(lock.error().message);
  auto saved = restoreBackup(o.restoreFile, dbPath, dir, nowMillis());
  if (!saved) return fail(saved.error().message);
  log("Sicherung " + o.restoreFile + " zurückgespielt" +
      (saved->empty() ? std::string() : "; der vorige Stand liegt in " + *saved));
  std::cout << "Zurückgespielt: " << o.restoreFile << "\n";
  if (!saved->empty()) std::cout << "Der vorige Stand liegt in " << *saved << "\n";
  return 0;
}

/// The SMTP password: from --smtp-password-file (its first line) or the environment.
Outcome<std::string> smtpPassword(const Options& o) {
  if (o.smtpPasswordFile.empty()) return o.smtpPassword;
  std::ifstream in(o.smtpPasswordFile, std::ios::binary);
  if (!in)
    return invalidArgument("SMTP-Passwortdatei " + o.smtpPasswordFile + " ist nicht lesbar.");
  std::string pw;
  std::getline(in, pw);
  if (!pw.empty() && pw.back() == '\r') pw.pop_back();
  if (pw.empty()) return invalidArgument("SMTP-Passwortdatei " + o.smtpPasswordFile + " ist leer.");
  return pw;
}

int runStaff(const Options& o, Store& store, Auth& auth) {
  if (o.command == Command::StaffList) {
    auto list = listStaff(store);
    if (!list) return fail(list.error().message);
    if (list->empty()) std::cout << "Keine Leitung eingetragen.\n";
    for (const auto& [uid, name] : *list) {
      auto id = auth.findByUid(uid);
      std::cout << uid << "\t" << (id ? id->email : std::string("(kein Konto)")) << "\t" << name
                << "\n";
    }
    return 0;
  }
  auto id = auth.findByEmail(o.email);
  if (!id) return fail("Kein Konto mit der E-Mail-Adresse " + o.email + ".");
  if (o.command == Command::StaffGrant) {
    auto name = grantStaff(store, id->uid, id->email);
    if (!name) return fail(name.error().message);
    std::cout << id->email << " (" << id->uid << ") gehört jetzt zur Leitung (Name: " << *name
              << ").\n";
    return 0;
  }
  auto revoked = revokeStaff(store, id->uid, o.force);
  if (!revoked) return fail(revoked.error().message);
  if (*revoked == Revoked::kLastStaff) {
    return fail(id->email +
                " ist die einzige Leitung. Ohne Leitung kann niemand mehr jemanden zur Leitung "
                "machen: zuerst eine weitere Person zur Leitung machen (staff grant E-MAIL) oder "
                "mit --force trotzdem entziehen.");
  }
  std::cout << id->email
            << (*revoked == Revoked::kDone ? " gehört nicht mehr zur Leitung.\n"
                                           : " gehörte nicht zur Leitung.\n");
  return 0;
}

// glibc keeps up to 7 freed blocks of each small size per thread, where a thread takes and gives
// them back without a lock; past that every allocation goes to the two shared arenas (see
// main), whose locks then make up much of the time under many clients, since a request makes
// and frees hundreds of small blocks. More of them per thread are set at the start: the number
// is read only while the program is loaded, so the program starts itself once more with it in
// GLIBC_TUNABLES (unless that names it already). When that fails it goes on as it is.
void startWithLargerThreadCaches(char** argv) {
  constexpr const char* kName = "glibc.malloc.tcache_count";
  const char* given = std::getenv("GLIBC_TUNABLES");
  if (given && std::strstr(given, kName)) return;
  std::string tunables = std::string(kName) + "=200";
  if (given && *given) tunables = std::string(given) + ":" + tunables;
  if (::setenv("GLIBC_TUNABLES", tunables.c_str(), 1) != 0) return;
  ::execv("/proc/self/exe", argv);
}

}  // namespace

int main(int argc, char** argv) {
  startWithLargerThreadCaches(argv);
  std::vector<std::string> args(argv + 1, argv + argc);
  auto opts = parseOptions(args, [](const std::string& name) -> std::optional<std::string> {
    const char* v = std::getenv(name.c_str());
    return v ? std::optional<std::string>(v) : std::nullopt;
  });
  if (!opts) {
    std::cerr << "tavaro-cloud: " << opts.error().message << "\n";
    return 2;
  }
  const Options& o = *opts;
  if (o.command == Command::Help) {
    std::cout << usageText();
    return 0;
  }
  // Documents are trees of many small allocations, freed by other threads than those that
  // made them: without fast bins and with few arenas, freeing stays cheap and memory compact.
  mallopt(M_MXFAST, 0);
  mallopt(M_ARENA_MAX, 2);
  if (sodium_init() < 0) return fail("libsodium lässt sich nicht starten.");

  std::error_code ec;
  fs::create_directories(o.dataDir, ec);
  if (ec) return fail("Datenordner " + o.dataDir + " lässt sich nicht anlegen: " + ec.message());
  ::chmod(o.dataDir.c_str(), 0700);  // holds the token signing key
  Logger logger((fs::path(o.dataDir) / kLogFile).string());
  auto log = [&logger](const std::string& line) { logger.line(line); };

  std::string dbPath = (fs::path(o.dataDir) / kDatabaseFile).string();
  if (o.command == Command::Backup || o.command == Command::Restore) {
    return runBackup(o, dbPath, log);
  }
  std::unique_ptr<DataLock> dataLock;
  if (o.command == Command::Serve) {
    auto lock = DataLock::acquire(o.dataDir, false);
    if (!lock) return fail(lock.error().message);
    dataLock = std::move(*lock);
  }
  StoreConfig sc;
  sc.path = dbPath;
  auto store = Store::open(sc);
  if (!store) return fail(store.error().message);

  // Block the stop signals in every thread; one thread waits for them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  std::unique_ptr<HttpServer> server;
  std::string siteBase = "http://127.0.0.1";
  if (o.command == Command::Serve) {
    auto bound = HttpServer::bind(o.host, o.port);
    if (!bound) return fail(bound.error().message);
    server = std::move(*bound);
    std::string host = o.host.find(':') != std::string::npos ? "[" + o.host + "]" : o.host;
    siteBase = "http://" + host + ":" + std::to_string(server->port());
  }
  const std::string listenBase = siteBase;
  if (!o.publicUrl.empty()) siteBase = o.publicUrl;

  // Reset mails over SMTP, delivered by a queue of their own; one that cannot be delivered is
  // logged and kept in the outbox, so that the operator can still hand the link on.
  std::unique_ptr<MailQueue> mailQueue;
  if (o.command == Command::Serve && !o.smtpUrl.empty()) {
    auto password = smtpPassword(o);
    if (!password) return fail(password.error().message);
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      return fail("libcurl lässt sich nicht starten.");
    }
    SmtpSettings smtp{o.smtpUrl, o.smtpUser, *password, o.smtpInsecure, o.mailFrom};
    std::string outbox = (fs::path(o.dataDir) / "outbox").string();
    mailQueue = std::make_unique<MailQueue>(
        [smtp](const OutboxMail& m) -> Failure {
          if (auto f = sendSmtp(smtp, m, nowMillis())) return f;
          return std::nullopt;
        },
        [log, outbox](const OutboxMail& m, const std::string& why) {
          auto kept = writeOutboxMail(outbox, m, nowMillis());
          log("Mail an <" + m.to + "> nicht zugestellt: " + why +
              (kept ? "; die Nachricht liegt in " + *kept
                    : "; auch der Postausgang schlug fehl: " + kept.error().message));
        });
  }

  AuthConfig ac;
  ac.dbPath = dbPath;
  ac.dataDir = o.dataDir;
  ac.projectId = o.projectId;
  ac.apiKey = o.apiKey;
  ac.siteBase = siteBase;
  ac.log = log;
  if (mailQueue) {
    MailQueue* q = mailQueue.get();
    ac.sendMail = [q](const OutboxMail& m) { q->post(m); };
  }
  auto opened = Auth::open(ac);
  if (!opened) return fail("Anmeldedienst: " + opened.error().message);
  std::unique_ptr<Auth> auth = std::move(*opened);

  if (o.command != Command::Serve) return runStaff(o, **store, *auth);

  if (o.firstAccountStaff) {
    Store* st = store->get();
    auth->setSignUpHook([st, log](const Identity& id, bool first) {
      if (!first) return;
      auto made = makeFirstStaff(*st, id.uid);
      if (!made) {
        log("Erstes Konto nicht zur Leitung gemacht: " + made.error().message);
      } else if (*made) {
        log("Erstes Konto " + id.email + " (" + id.uid + ") gehört zur Leitung.");
      }
    });
  }

  // An account's staff document goes with the account; the last one keeps its account, so the
  // club always has someone who can make others staff.
  {
    Store* st = store->get();
    auth->setDeleteGuard(
        [st](const Identity& id) { return dropStaffOfDeletedAccount(*st, id.uid); });
  }

  std::string siteDir = o.site;
  if (siteDir.empty()) {
    std::string beside = executableDir() + "/site";
    if (!executableDir().empty() && fs::is_directory(beside, ec)) siteDir = beside;
  }
  Site site(siteDir);

  DocumentServiceConfig dc;
  dc.projectId = o.projectId;
  Auth* authPtr = auth.get();
  dc.verifyToken = [authPtr](std::string_view token) -> std::optional<Principal> {
    auto id = authPtr->verifyIdToken(token);
    if (!id) return std::nullopt;
    return Principal{true, id->uid, id->email};
  };
  dc.log = log;
  DocumentService documents(**store, dc);
  Service service(documents, authPtr, site, log);
  service.setTrustedProxies(o.trustedProxies);
  DailyBackup dailyBackup(dbPath, (fs::path(o.dataDir) / kBackupsDir).string(), log);

  std::thread stopper([&] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    log("Beendet durch Signal " + std::to_string(sig) + ".");
    server->stop();
  });
  stopper.detach();

  std::string where = listenBase + "/";
  log("tavaro-cloud lauscht auf " + where + " (Projekt " + o.projectId + ", Daten " + o.dataDir +
      (siteDir.empty() ? std::string(", ohne Webversion") : ", Webversion " + siteDir) +
      (o.publicUrl.empty() ? std::string() : ", öffentlich " + o.publicUrl + "/") +
      (o.smtpUrl.empty() ? std::string(", Mails in outbox/") : ", Mails über " + o.smtpUrl) +
      (o.firstAccountStaff ? ", erstes Konto wird Leitung" : "") + ")");
  std::cout << "tavaro-cloud lauscht auf " << where << std::endl;
  if (!o.publicUrl.empty()) std::cout << "Öffentliche Adresse: " << o.publicUrl << "/" << std::endl;
  int threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 4u, 16u));
  server->run([&service](const HttpRequest& req) { return service.handle(req); }, threads);
  return 0;
}
