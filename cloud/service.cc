/*
 * Takes one HTTP request at a time and picks the part of the program that answers it. handle
 * answers OPTIONS at once; for the rest it works out the client address, lets route choose by
 * path, then fills in missing headers on API answers and logs. route tests its prefixes in order,
 * so the site gets just the paths that no API or reset rule has claimed. The document service, the
 * site and the auth pointer are borrowed, so they must outlive the Service.
 */
#include "service.h"

#include <algorithm>
#include <cctype>

#include "client_address.h"

namespace tavaro::cloud {

namespace {

constexpr std::string_view kDocsPrefix = "/v1/";
constexpr std::string_view kAccountsPrefix = "/identitytoolkit.googleapis.com/v1/accounts:";
constexpr std::string_view kTokenPath = "/securetoken.googleapis.com/v1/token";
constexpr std::string_view kResetPage = "/__/auth/action";

// Covers the whole host prefixes, not just the calls that route serves, so an unknown call such as
// /identitytoolkit.googleapis.com/v2/x gets an API error and the API headers instead of a site
// page.
bool isApiPath(std::string_view p) {
  return p.rfind(kDocsPrefix, 0) == 0 || p.rfind("/identitytoolkit.googleapis.com/", 0) == 0 ||
         p.rfind("/securetoken.googleapis.com/", 0) == 0;
}

// A query that does not parse and a missing key both give an empty string. Of repeated keys the
// first counts: key=a&key=b gives a.
std::string keyParam(std::string_view query) {
  auto params = parseQueryString(query);
  if (!params) return std::string();
  auto keys = paramValues(*params, "key");
  return keys.empty() ? std::string() : keys[0];
}

}  // namespace

HttpResponse preflightResponse(const HttpRequest&) {
  HttpResponse r;
  r.status = 204;
  r.contentType = "text/plain; charset=utf-8";
  r.headers = {{"Access-Control-Allow-Origin", "*"},
               {"Access-Control-Allow-Methods", "GET, POST, PATCH, DELETE, OPTIONS"},
               {"Access-Control-Allow-Headers",
                "Authorization, Content-Type, X-Goog-Api-Key, X-Client-Version, "
                "X-Firebase-GMPID, X-Firebase-Client"},
               {"Access-Control-Max-Age", "3600"}};
  return r;
}

Service::Service(DocumentService& documents, Auth* auth, const Site& site,
                 std::function<void(const std::string&)> log)
    : documents_(documents), auth_(auth), site_(site), log_(std::move(log)) {}

void Service::setTrustedProxies(std::vector<std::string> proxies) {
  trustedProxies_ = std::move(proxies);
}

HttpResponse Service::handle(const HttpRequest& req) {
  if (req.method == "OPTIONS") return preflightResponse(req);
  const std::string client = clientAddress(req.peer, req.forwardedFor, trustedProxies_);
  HttpResponse r = route(req, client);
  if (isApiPath(req.path)) {
    // Compares names without regard to case, so a cache-control header already set by the handler
    // is kept and not sent twice.
    auto has = [&r](std::string_view name) {
      for (const auto& h : r.headers) {
        if (h.first.size() == name.size() &&
            std::equal(name.begin(), name.end(), h.first.begin(),
                       [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
          return true;
        }
      }
      return false;
    };
    if (!has("Access-Control-Allow-Origin"))
      r.headers.emplace_back("Access-Control-Allow-Origin", "*");
    if (!has("Cache-Control")) r.headers.emplace_back("Cache-Control", "no-store");
  }
  // A GET outside the API with a status below 400 leaves no line, which keeps ordinary page loads
  // out of the log.
  if (log_ && (r.status >= 400 || req.method != "GET" || isApiPath(req.path))) {
    // Never the query: it can hold reset codes.
    log_(req.method + " " + req.path + " " + std::to_string(r.status) +
         (client.empty() ? std::string() : " von " + client));
  }
  return r;
}

HttpResponse Service::route(const HttpRequest& req, const std::string& client) {
  const std::string& p = req.path;
  if (p.rfind(kDocsPrefix, 0) == 0) {
    return documents_.handle(req, std::string_view(p).substr(kDocsPrefix.size()));
  }
  if (p.rfind(kAccountsPrefix, 0) == 0 || p == kTokenPath) {
    if (req.method != "POST") {
      return errorResponse({405, "INVALID_ARGUMENT", "Use POST for " + p + "."});
    }
    if (!auth_) return errorResponse({503, "UNAVAILABLE", "The sign-in service is not running."});
    if (p == kTokenPath) return auth_->token(keyParam(req.query), req.contentType, req.body);
    return auth_->accounts(std::string_view(p).substr(kAccountsPrefix.size()), keyParam(req.query),
                           req.body, client);
  }
  // Has to stay below the served prefixes: placed above them it would answer 404 for the accounts
  // and token calls too.
  if (isApiPath(p)) return errorResponse(notFound("No such method: " + p));
  if (p == kResetPage) {
    if (!auth_) return errorResponse({503, "UNAVAILABLE", "The sign-in service is not running."});
    return auth_->resetPage(req.method, req.query, req.contentType, req.body);
  }
  if (req.method != "GET" && req.method != "HEAD") {
    HttpResponse r = errorResponse({405, "INVALID_ARGUMENT", "The site answers GET only."});
    r.headers.emplace_back("Allow", "GET, HEAD");
    return r;
  }
  return site_.get(p);
}

}  // namespace tavaro::cloud
