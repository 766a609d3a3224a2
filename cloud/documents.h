// The document service's REST interface below "/v1/projects/{project}/databases/(default)/
// documents": get, list, create, patch (with and without mask, with preconditions), delete,
// runQuery, batchGet and commit, every request decided by the access rules.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "http_message.h"
#include "rules.h"
#include "store.h"

namespace tavaro::cloud {

/// Most writes one commit may carry.
inline constexpr std::size_t kMaxCommitWrites = 500;

struct DocumentServiceConfig {
  std::string projectId;
  /// The account of a valid id token, or nullopt when the token is rejected.
  std::function<std::optional<Principal>(std::string_view idToken)> verifyToken;
  /// Decides each access; empty means the club's rules (`authorize`).
  std::function<RuleDecision(const RuleRequest&, DocReader&)> authorizer;
  /// One log line; empty means none.
  std::function<void(const std::string&)> log;
};

class DocumentService {
 public:
  DocumentService(Store& store, DocumentServiceConfig cfg);

  /// Answers a request whose path begins with "/v1/projects/"; `rest` is the still encoded
  /// path after "/v1/".
  HttpResponse handle(const HttpRequest& req, std::string_view rest);

 private:
  HttpResponse dispatch(const HttpRequest& req, std::string_view rest);
  Outcome<std::string> getDocument(const Principal& who, const std::string& path,
                                   const std::vector<std::pair<std::string, std::string>>& params);
  Outcome<std::string> listDocuments(
      const Principal& who, const std::string& coll,
      const std::vector<std::pair<std::string, std::string>>& params);
  Outcome<std::string> createDocument(
      const Principal& who, const std::string& coll,
      const std::vector<std::pair<std::string, std::string>>& params, const nlohmann::json& body);
  Outcome<std::string> patchDocument(const Principal& who, const std::string& path,
                                     const std::vector<std::pair<std::string, std::string>>& params,
                                     const nlohmann::json& body);
  Outcome<std::string> deleteDocument(
      const Principal& who, const std::string& path,
      const std::vector<std::pair<std::string, std::string>>& params);
  Outcome<std::string> runQuery(const Principal& who, const std::string& parent,
                                const nlohmann::json& body);
  Outcome<std::string> batchGet(const Principal& who, const nlohmann::json& body);
  Outcome<std::string> commit(const Principal& who, const nlohmann::json& body);

  RuleDecision decide(const RuleRequest& req, DocReader& reader);
  /// The document as the service answers it, written out as JSON text.
  std::string documentText(const std::string& parent, const std::string& id,
                           const nlohmann::json& fields, std::int64_t createUs,
                           std::int64_t updateUs) const;
  std::string documentText(const StoredDoc& d) const {
    return documentText(d.parent, d.id, d.fields, d.createUs, d.updateUs);
  }
  std::string nameOf(const StoredDoc& d) const;

  Store& store_;
  DocumentServiceConfig cfg_;
};

}  // namespace tavaro::cloud
