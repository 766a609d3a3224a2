#include "options.h"

#include <boost/asio/ip/address.hpp>
#include <cctype>

namespace tavaro::cloud {

bool parseListen(const std::string& text, std::string* host, unsigned short* port) {
  std::string h = "127.0.0.1";
  std::string p = text;
  if (!text.empty() && text[0] == '[') {
    std::size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return false;
    }
    h = text.substr(1, close - 1);
    p = text.substr(close + 2);
  } else if (std::size_t colon = text.rfind(':'); colon != std::string::npos) {
    h = text.substr(0, colon);
    p = text.substr(colon + 1);
    if (h.find(':') != std::string::npos) return false;  // IPv6 needs brackets
  }
  if (h == "localhost") h = "127.0.0.1";
  if (p.empty() || p.size() > 5) return false;
  unsigned long n = 0;
  for (char c : p) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (n > 65535) return false;
  boost::system::error_code ec;
  boost::asio::ip::make_address(h, ec);
  if (ec) return false;
  *host = h;
  *port = static_cast<unsigned short>(n);
  return true;
}

Outcome<std::string> parsePublicUrl(const std::string& text) {
  auto bad = [&text](const std::string& why) {
    return invalidArgument("--public-url " + text + ": " + why +
                           " (erwartet wie https://tavaro.example.org oder https://HOST:PORT).");
  };
  std::size_t schemeEnd = text.find("://");
  std::string scheme = schemeEnd == std::string::npos ? "" : text.substr(0, schemeEnd);
  if (scheme != "https" && scheme != "http") return bad("nur http:// oder https://");
  std::string rest = text.substr(schemeEnd + 3);
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  if (rest.empty()) return bad("ohne Host");
  if (rest.find_first_of("/?#@ \t\\") != std::string::npos) {
    return bad("ohne Pfad, Anfrage oder Anmeldenamen");
  }
  std::string host = rest, port;
  if (rest[0] == '[') {
    std::size_t close = rest.find(']');
    if (close == std::string::npos) return bad("unvollständige IPv6-Adresse");
    host = rest.substr(1, close - 1);
    std::string after = rest.substr(close + 1);
    if (!after.empty() && after[0] != ':') return bad("Zeichen nach der IPv6-Adresse");
    if (!after.empty()) port = after.substr(1);
    boost::system::error_code ec;
    boost::asio::ip::make_address_v6(host, ec);
    if (ec) return bad("keine IPv6-Adresse");
  } else {
    std::size_t colon = rest.find(':');
    if (colon != std::string::npos) {
      host = rest.substr(0, colon);
      port = rest.substr(colon + 1);
      if (port.empty()) return bad("leerer Port");
    }
    for (char c : host) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '.';
      if (!ok) return bad("Host darf nur Buchstaben, Ziffern, - und . enthalten");
    }
    if (host.empty() || host.front() == '.' || host.front() == '-') return bad("ungültiger Host");
  }
  if (!port.empty()) {
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(port) == 0 || std::stoul(port) > 65535) {
      return bad("ungültiger Port");
    }
  }
  std::string lower = rest;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme + "://" + lower;
}

bool isLoopback(const std::string& host) {
  boost::system::error_code ec;
  auto a = boost::asio::ip::make_address(host, ec);
  return !ec && a.is_loopback();
}

std::string usageText() {
  return R"(tavaro-cloud – lokaler Ersatz für den Anmelde-, Token- und Dokumentdienst

Aufruf:
  tavaro-cloud [OPTIONEN]                 Dienst starten
  tavaro-cloud [OPTIONEN] staff grant E-MAIL    Konto zur Leitung machen
  tavaro-cloud [OPTIONEN] staff revoke E-MAIL   Leitung entziehen (der letzten nur mit --force)
  tavaro-cloud [OPTIONEN] staff list            Leitung auflisten
  tavaro-cloud [OPTIONEN] backup                Sicherung der Datenbank nach backups/ (auch im Betrieb)
  tavaro-cloud [OPTIONEN] restore DATEI         Sicherung zurückspielen (Dienst vorher beenden)

Optionen:
  --data ORDNER          Datenordner (Standard: ${XDG_DATA_HOME:-$HOME/.local/share}/tavaro-cloud)
  --listen HOST:PORT     Adresse (Standard: 127.0.0.1:47820; Port 0 wählt einen freien)
  --allow-remote         eine Adresse außerhalb von 127.0.0.1/::1 erlauben (nur mit einer
                         https-Adresse in --public-url)
  --public-url URL       Adresse, unter der Nutzer den Dienst erreichen (https://…); nennen
                         Links zum Zurücksetzen des Passworts und die Webversion
  --trusted-proxy ADR    Proxy, dessen X-Forwarded-For die Client-Adresse angibt (mehrfach;
                         mit --public-url ohne Angabe: 127.0.0.1 und ::1)
  --smtp URL             Mails zum Zurücksetzen über SMTP senden (smtp://HOST:PORT mit
                         STARTTLS, smtps://HOST:PORT); ohne: Nachricht in outbox/
  --smtp-user NAME       Anmeldename am Mailserver
  --smtp-password-file DATEI  Passwort am Mailserver aus dieser Datei
                         (oder $TAVARO_CLOUD_SMTP_PASSWORD; nie auf der Befehlszeile)
  --smtp-insecure        auch ohne STARTTLS senden
  --mail-from ADRESSE    Absender der Mails (mit --smtp nötig)
  --project ID           Projekt-ID (Standard: $TAVARO_CLOUD_PROJECT oder tavaro-local)
  --api-key KEY          Web-API-Schlüssel (Standard: $TAVARO_CLOUD_API_KEY oder der lokale)
  --site ORDNER          Ordner der Webversion (Standard: site/ neben dem Programm, falls vorhanden)
  --first-account-staff  das erste Konto eines leeren Dienstes wird Leitung
  --force                staff revoke: auch die letzte Leitung entziehen
  --help                 diese Hilfe
)";
}

Outcome<Options> parseOptions(const std::vector<std::string>& args, const EnvLookup& env) {
  Options o;
  std::string listen = kDefaultListen;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i];
    std::string value;
    bool inlineValue = false;
    if (a.rfind("--", 0) == 0) {
      std::size_t eq = a.find('=');
      if (eq != std::string::npos) {
        value = a.substr(eq + 1);
        a = a.substr(0, eq);
        inlineValue = true;
      }
    }
    auto takeValue = [&](std::string* out) -> Failure {
      if (inlineValue) {
        *out = value;
      } else if (i + 1 < args.size()) {
        *out = args[++i];
      } else {
        return invalidArgument("Option " + a + " braucht einen Wert.");
      }
      if (out->empty()) return invalidArgument("Option " + a + " braucht einen Wert.");
      return std::nullopt;
    };
    Failure err;
    if (a == "--data") {
      err = takeValue(&o.dataDir);
    } else if (a == "--listen") {
      err = takeValue(&listen);
    } else if (a == "--project") {
      err = takeValue(&o.projectId);
    } else if (a == "--api-key") {
      err = takeValue(&o.apiKey);
    } else if (a == "--site") {
      err = takeValue(&o.site);
    } else if (a == "--public-url") {
      err = takeValue(&o.publicUrl);
    } else if (a == "--trusted-proxy") {
      std::string proxy;
      err = takeValue(&proxy);
      o.trustedProxies.push_back(proxy);
    } else if (a == "--smtp") {
      err = takeValue(&o.smtpUrl);
    } else if (a == "--smtp-user") {
      err = takeValue(&o.smtpUser);
    } else if (a == "--smtp-password-file") {
      err = takeValue(&o.smtpPasswordFile);
    } else if (a == "--smtp-password") {
      return invalidArgument(
          "Das SMTP-Passwort gehört nicht auf die Befehlszeile (dort lesen es andere mit): "
          "--smtp-password-file DATEI oder $TAVARO_CLOUD_SMTP_PASSWORD.");
    } else if (a == "--smtp-insecure" && !inlineValue) {
      o.smtpInsecure = true;
    } else if (a == "--mail-from") {
      err = takeValue(&o.mailFrom);
    } else if (a == "--first-account-staff" && !inlineValue) {
      o.firstAccountStaff = true;
    } else if (a == "--allow-remote" && !inlineValue) {
      o.allowRemote = true;
    } else if (a == "--force" && !inlineValue) {
      o.force = true;
    } else if ((a == "--help" || a == "-h") && !inlineValue) {
      o.command = Command::Help;
      return o;
    } else if (a.rfind('-', 0) == 0) {
      return invalidArgument("Unbekannte Option " + a + " (--help zeigt alle).");
    } else {
      positional.push_back(a);
    }
    if (err) return *err;
  }
  if (!positional.empty() && (positional[0] == "backup" || positional[0] == "restore")) {
    if (positional[0] == "backup" && positional.size() == 1) {
      o.command = Command::Backup;
    } else if (positional[0] == "restore" && positional.size() == 2) {
      o.command = Command::Restore;
      o.restoreFile = positional[1];
    } else {
      return invalidArgument("Aufruf: tavaro-cloud backup | restore DATEI");
    }
  } else if (!positional.empty()) {
    if (positional[0] != "staff") {
      return invalidArgument("Unbekannter Befehl \"" + positional[0] + "\" (--help zeigt alle).");
    }
    std::string sub = positional.size() > 1 ? positional[1] : "";
    if (sub == "list" && positional.size() == 2) {
      o.command = Command::StaffList;
    } else if ((sub == "grant" || sub == "revoke") && positional.size() == 3) {
      o.command = sub == "grant" ? Command::StaffGrant : Command::StaffRevoke;
      o.email = positional[2];
    } else {
      return invalidArgument(
          "Aufruf: tavaro-cloud staff grant E-MAIL | staff revoke E-MAIL | "
          "staff list");
    }
  }
  if (o.force && o.command != Command::StaffRevoke) {
    return invalidArgument("--force gilt nur für staff revoke.");
  }
  if (!parseListen(listen, &o.host, &o.port)) {
    return invalidArgument("--listen erwartet HOST:PORT, zum Beispiel 127.0.0.1:47820.");
  }
  if (!o.publicUrl.empty()) {
    auto url = parsePublicUrl(o.publicUrl);
    if (!url) return url.error();
    o.publicUrl = *url;
  }
  if (o.allowRemote && o.publicUrl.rfind("https://", 0) != 0) {
    return invalidArgument(
        "--allow-remote nur mit einer https-Adresse in --public-url: Passwörter und Tokens "
        "dürfen nicht unverschlüsselt über das Netz gehen (TLS-Proxy davor, siehe "
        "docs/tavaro-cloud.md).");
  }
  for (const std::string& proxy : o.trustedProxies) {
    boost::system::error_code ec;
    boost::asio::ip::make_address(proxy, ec);
    if (ec)
      return invalidArgument("--trusted-proxy erwartet eine IP-Adresse, nicht " + proxy + ".");
  }
  if (o.trustedProxies.empty() && !o.publicUrl.empty()) o.trustedProxies = {"127.0.0.1", "::1"};
  if (o.smtpUrl.empty()) {
    if (!o.smtpUser.empty() || !o.smtpPasswordFile.empty() || o.smtpInsecure ||
        !o.mailFrom.empty()) {
      return invalidArgument(
          "--smtp-user, --smtp-password-file, --smtp-insecure und --mail-from gelten nur mit "
          "--smtp.");
    }
  } else {
    bool plain = o.smtpUrl.rfind("smtp://", 0) == 0;
    bool tls = o.smtpUrl.rfind("smtps://", 0) == 0;
    std::string rest = o.smtpUrl.substr(plain ? 7 : tls ? 8 : 0);
    if ((!plain && !tls) || rest.empty() || rest[0] == '/' || rest[0] == ':' ||
        rest.find_first_of("@?# ") != std::string::npos) {
      return invalidArgument(
          "--smtp erwartet smtp://HOST:PORT (STARTTLS) oder smtps://HOST:PORT, zum Beispiel "
          "smtp://mail.example.org:587.");
    }
    if (o.mailFrom.empty()) return invalidArgument("--smtp braucht --mail-from ADRESSE.");
    if (o.mailFrom.find_first_of("<>\r\n\" ,;") != std::string::npos ||
        o.mailFrom.find('@') == std::string::npos || o.mailFrom.front() == '@' ||
        o.mailFrom.back() == '@') {
      return invalidArgument("--mail-from erwartet eine E-Mail-Adresse wie tavaro@example.org.");
    }
    if (auto pw = env("TAVARO_CLOUD_SMTP_PASSWORD"); pw && !pw->empty()) o.smtpPassword = *pw;
    if (!o.smtpPasswordFile.empty() && !o.smtpPassword.empty()) {
      return invalidArgument(
          "SMTP-Passwort doppelt: --smtp-password-file und $TAVARO_CLOUD_SMTP_PASSWORD.");
    }
    if (o.smtpUser.empty() && (!o.smtpPasswordFile.empty() || !o.smtpPassword.empty())) {
      return invalidArgument("Ein SMTP-Passwort braucht --smtp-user NAME.");
    }
  }
  if (!o.allowRemote && !isLoopback(o.host)) {
    return invalidArgument("Die Adresse " + o.host +
                           " ist nicht 127.0.0.1/::1. Nur mit --allow-remote, einem "
                           "TLS-Proxy davor und --public-url https://…, da sonst Passwörter und "
                           "Tokens unverschlüsselt übertragen werden.");
  }
  if (o.dataDir.empty()) {
    auto xdg = env("XDG_DATA_HOME");
    auto home = env("HOME");
    if (xdg && !xdg->empty() && (*xdg)[0] == '/') {
      o.dataDir = *xdg + "/tavaro-cloud";
    } else if (home && !home->empty()) {
      o.dataDir = *home + "/.local/share/tavaro-cloud";
    } else {
      return invalidArgument("Kein Datenordner: weder --data noch $HOME ist gesetzt.");
    }
  }
  if (o.projectId.empty()) {
    auto p = env("TAVARO_CLOUD_PROJECT");
    o.projectId = p && !p->empty() ? *p : kDefaultProject;
  }
  if (o.apiKey.empty()) {
    auto k = env("TAVARO_CLOUD_API_KEY");
    o.apiKey = k && !k->empty() ? *k : kDefaultApiKey;
  }
  if (auto e = [&]() -> Failure {
        for (char c : o.projectId) {
          bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
          if (!ok) return invalidArgument("Die Projekt-ID darf nur a-z, 0-9 und - enthalten.");
        }
        return std::nullopt;
      }()) {
    return *e;
  }
  return o;
}

}  // namespace tavaro::cloud
