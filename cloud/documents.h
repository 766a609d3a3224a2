// The document service's REST interface below "/v1/projects/{project}/databases/(default)/
// documents": get, list, create, patch (with and without mask, with preconditions), delete,
// runQuery, batchGet and commit, every request decided by the access rules.
#ifndef TAVARO_CLOUD_DOCUMENTS_H_
#define TAVARO_CLOUD_DOCUMENTS_H_

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "http_message.h"
#include "rules.h"
#include "store.h"

namespace tavaro::cloud {

struct WriteOp;
struct WriteOutcome;
struct PreparedWrites;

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
  /// For tests: runs after a batch of writes was decided and before its write transaction.
  std::function<void()> beforeWrite;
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

  /// Applies `ops` all or nothing as one commit decided by the rules (see documents.cc);
  /// `commitTime` gets the commit's time.
  Outcome<WriteOutcome> applyWrites(const Principal& who, std::vector<WriteOp>& ops,
                                    std::int64_t* commitTime);
  /// Decides `ops` against the state `s` sees and prepares the resulting documents (see
  /// documents.cc); `now` is the commit time, or kCommitTimeLater before it is known.
  Failure prepareWrites(Session& s, const Principal& who, std::vector<WriteOp>& ops,
                        std::int64_t now, PreparedWrites& p);
  /// One write as a commit of its own: the document after it (nullopt when it was deleted).
  Outcome<std::optional<SharedDoc>> applyWrite(const Principal& who, WriteOp op);
  /// Decides with the configured rules and logs every refusal.
  RuleDecision decide(const RuleRequest& req, DocReader& reader);
  /// The document as the service answers it, written out as JSON text.
  std::string documentText(const std::string& parent, const std::string& id,
                           const nlohmann::json& fields, std::int64_t createUs,
                           std::int64_t updateUs) const;
  std::string documentText(const StoredDoc& d) const {
    return documentText(d.parent, d.id, d.fields, d.createUs, d.updateUs);
  }
  std::string nameOf(const StoredDoc& d) const;

  /// True when a write of one of `ops`'s documents was decided again lately (see applyWrites).
  bool contended(const std::vector<WriteOp>& ops);
  /// Notes that the writes of `ops` had to be decided again.
  void noteContended(const std::vector<WriteOp>& ops);

  Store& store_;
  DocumentServiceConfig cfg_;
  std::mutex contendedMu_;
  std::map<std::string, std::int64_t> contendedUntil_;  // path -> steady clock, microseconds
};

}  // namespace tavaro::cloud

#endif  // TAVARO_CLOUD_DOCUMENTS_H_
