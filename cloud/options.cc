#include "options.h"

#include <boost/asio/ip/address.hpp>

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

Optionen:
  --data ORDNER          Datenordner (Standard: ${XDG_DATA_HOME:-$HOME/.local/share}/tavaro-cloud)
  --listen HOST:PORT     Adresse (Standard: 127.0.0.1:47820; Port 0 wählt einen freien)
  --allow-remote         eine Adresse außerhalb von 127.0.0.1/::1 erlauben – nur mit TLS davor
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
  if (!positional.empty()) {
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
  if (!o.allowRemote && !isLoopback(o.host)) {
    return invalidArgument("Die Adresse " + o.host +
                           " ist nicht 127.0.0.1/::1. Nur mit --allow-remote und einem "
                           "TLS-Proxy davor, da sonst Passwörter und Tokens unverschlüsselt "
                           "übertragen werden.");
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
