// Password-reset mail sent for real: the message text (RFC 5322, UTF-8 in base64), its
// delivery over SMTP through libcurl (STARTTLS required unless the operator allows plain SMTP),
// and a queue that delivers on a thread of its own so that no request waits for a mail server
// and the answer's timing tells nothing about whether an address has an account.
#ifndef TAVARO_CLOUD_MAILER_H_
#define TAVARO_CLOUD_MAILER_H_

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "oob.h"
#include "outcome.h"

namespace tavaro::cloud {

struct SmtpSettings {
  std::string url;        // smtp://host:port (STARTTLS) or smtps://host:port
  std::string user;       // empty: no authentication
  std::string password;   // never logged
  bool insecure = false;  // smtp:// without STARTTLS allowed
  std::string from;       // the sender's address
};

/// The whole message as sent: Date, From, To, Subject (encoded word), Message-ID, MIME headers
/// and the body in base64 lines of 76 characters, with CRLF line ends.
std::string mailText(const std::string& from, const OutboxMail& mail, std::int64_t nowMillis,
                     const std::string& messageId);

/// Delivers `mail` to its recipient through the server of `smtp`; a failure names the server's
/// or the connection's reason (never the password). Blocks for at most about a minute.
Failure sendSmtp(const SmtpSettings& smtp, const OutboxMail& mail, std::int64_t nowMillis);

/// Delivers mails one after another on its own thread. A mail that cannot be delivered, or that
/// is still waiting when the queue ends or when more than `maxPending` wait, goes to
/// `undelivered` with the reason (which logs it and keeps it in the outbox).
class MailQueue {
 public:
  using Send = std::function<Failure(const OutboxMail&)>;
  using Undelivered = std::function<void(const OutboxMail&, const std::string& reason)>;
  MailQueue(Send send, Undelivered undelivered, std::size_t maxPending = 100);
  /// Finishes the mail being sent, hands the waiting ones to `undelivered`, joins the thread.
  ~MailQueue();
  MailQueue(const MailQueue&) = delete;
  MailQueue& operator=(const MailQueue&) = delete;

  /// Queues `mail`; never blocks on the network.
  void post(OutboxMail mail);

 private:
  void run();

  Send send_;
  Undelivered undelivered_;
  std::size_t maxPending_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<OutboxMail> pending_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tavaro::cloud

#endif  // TAVARO_CLOUD_MAILER_H_
