// The whole of tavaro-cloud behind one HTTP port, laid out as the hosted services' emulators
// lay them out: documents under /v1/projects/..., the accounts calls under
// /identitytoolkit.googleapis.com/v1/accounts:{op}, the token call under
// /securetoken.googleapis.com/v1/token, the password-reset page under /__/auth/action, and the
// site for everything else. Answers cross-origin requests as the hosted services do.
#ifndef TAVARO_CLOUD_SERVICE_H_
#define TAVARO_CLOUD_SERVICE_H_

#include <functional>
#include <string>
#include <vector>

#include "auth.h"
#include "documents.h"
#include "http_message.h"
#include "site.h"

namespace tavaro::cloud {

class Service {
 public:
  /// `auth` may be null (the accounts and token calls then answer 503).
  Service(DocumentService& documents, Auth* auth, const Site& site,
          std::function<void(const std::string&)> log);

  /// Peers whose X-Forwarded-For names the client (the TLS proxy in front); none by default.
  void setTrustedProxies(std::vector<std::string> proxies);

  /// Routes one request and adds the CORS headers.
  HttpResponse handle(const HttpRequest& req);

 private:
  HttpResponse route(const HttpRequest& req, const std::string& client);

  DocumentService& documents_;
  Auth* auth_;
  const Site& site_;
  std::function<void(const std::string&)> log_;
  std::vector<std::string> trustedProxies_;
};

/// The answer of a preflight (OPTIONS) request: any origin, the methods and headers in use.
HttpResponse preflightResponse(const HttpRequest& req);

}  // namespace tavaro::cloud

#endif  // TAVARO_CLOUD_SERVICE_H_
