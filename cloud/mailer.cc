/*
 * Builds a mail's text, hands it to libcurl for delivery, and works through a queue of mails on
 * one background thread. sendSmtp gets the message from mailText, which passes header values
 * through headerText and the body through base64, and readUpload then feeds that text to libcurl
 * piece by piece. In MailQueue, post appends under mu_ and wakes run, which takes one mail at a
 * time and calls the send callback with the lock released. A mail that fails, finds no room or is
 * left at shutdown goes to the undelivered callback.
 */
#include "mailer.h"

#include <curl/curl.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

namespace tavaro::cloud {

namespace {

std::string base64(std::string_view bytes) {
  if (bytes.empty()) return std::string();
  // The length macro counts a terminating NUL: 3 bytes give 5, and the resize below brings that to
  // the 4 characters of the encoding.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// Also false for control characters such as a tab, so headerText encodes those too. The loop
// variable is unsigned because bytes from 0x80 up would be negative in a signed char.
bool isAscii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80 || c < 0x20) return false;
  }
  return true;
}

/// A header value with its line breaks removed; non-ASCII text as one RFC 2047 encoded word.
std::string headerText(std::string_view s) {
  std::string clean;
  // Runs before the ASCII test, so a value that only had line breaks stays readable: "a\r\nb"
  // becomes "a", two spaces, "b".
  for (char c : s) clean += (c == '\r' || c == '\n') ? ' ' : c;
  if (isAscii(clean)) return clean;
  return "=?UTF-8?B?" + base64(clean) + "?=";
}

std::string rfc5322Date(std::int64_t nowMillis) {
  // Fixed English names, as the mail date format demands whatever the locale; tm_wday counts from
  // Sunday and tm_mon from 0.
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t secs = static_cast<std::time_t>(nowMillis / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[tm.tm_wday],
                tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return buf;
}

// The read position within one message; offset never passes data.size(), so the subtraction in
// readUpload cannot wrap.
struct Upload {
  std::string data;
  std::size_t offset = 0;
};

// libcurl calls this until the text is used up. With 100 bytes left and room for 64 it returns 64,
// then 36, then 0, which libcurl takes as the end of the data.
std::size_t readUpload(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* up = static_cast<Upload*>(user);
  std::size_t n = std::min(size * count, up->data.size() - up->offset);
  std::copy_n(up->data.data() + up->offset, n, buffer);
  up->offset += n;
  return n;
}

}  // namespace

std::string mailText(const std::string& from, const OutboxMail& mail, std::int64_t nowMillis,
                     const std::string& messageId) {
  std::string body;
  for (char c : mail.body) {
    // Gives a bare LF its CR and leaves an existing CRLF alone. The empty() test comes first
    // because back() on an empty string is undefined.
    if (c == '\n' && (body.empty() || body.back() != '\r')) body += '\r';
    body += c;
  }
  std::string encoded = base64(body);
  std::string text = "Date: " + rfc5322Date(nowMillis) + "\r\n";
  text += "From: " + headerText(from) + "\r\n";
  text += "To: " + headerText(mail.to) + "\r\n";
  text += "Subject: " + headerText(mail.subject) + "\r\n";
  text += "Message-ID: <" + headerText(messageId) + ">\r\n";
  text += "MIME-Version: 1.0\r\n";
  text += "Content-Type: text/plain; charset=UTF-8\r\n";
  text += "Content-Transfer-Encoding: base64\r\n\r\n";
  // 100 encoded characters become lines of 76 and 24, as substr stops at the end. An empty body
  // adds no line after the headers.
  for (std::size_t i = 0; i < encoded.size(); i += 76) {
    text += encoded.substr(i, 76) + "\r\n";
  }
  return text;
}

Failure sendSmtp(const SmtpSettings& smtp, const OutboxMail& mail, std::int64_t nowMillis) {
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return internalError("libcurl lässt sich nicht starten");
  std::string domain = smtp.from.substr(smtp.from.find('@') + 1);
  Upload up;
  up.data = mailText(smtp.from, mail, nowMillis, randomUrlToken(18) + "@" + domain);
  // libcurl copies neither this list nor `up`, so both must live until curl_easy_perform has
  // returned.
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> rcpt(
      curl_slist_append(nullptr, ("<" + mail.to + ">").c_str()), curl_slist_free_all);
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  std::string fromPath = "<" + smtp.from + ">";
  curl_easy_setopt(c, CURLOPT_URL, smtp.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  // CURLUSESSL_ALL makes the transfer fail rather than go on unencrypted; with `insecure` set,
  // STARTTLS is not even tried.
  curl_easy_setopt(c, CURLOPT_USE_SSL, smtp.insecure ? CURLUSESSL_NONE : CURLUSESSL_ALL);
  curl_easy_setopt(c, CURLOPT_MAIL_FROM, fromPath.c_str());
  curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.get());
  if (!smtp.user.empty()) {
    curl_easy_setopt(c, CURLOPT_USERNAME, smtp.user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, smtp.password.c_str());
  }
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c, CURLOPT_READFUNCTION, readUpload);
  curl_easy_setopt(c, CURLOPT_READDATA, &up);
  // The option is read as a curl_off_t from variable arguments, so the cast to exactly that type
  // is needed.
  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(up.data.size()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 15L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 60L);
  // Keeps libcurl from using signals for its timeouts, which would not suit a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    // errbuf starts out empty, so an empty one here means libcurl left no details and the general
    // text for rc is used.
    std::string why = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 400) why += " (Antwort des Mailservers: " + std::to_string(code) + ")";
    if (rc == CURLE_USE_SSL_FAILED) why += " (der Server bietet kein STARTTLS; --smtp-insecure)";
    return internalError("SMTP " + smtp.url + ": " + why);
  }
  return std::nullopt;
}

// Members are initialised in the order the class declares them, and thread_ is last there, so
// run() finds the mutex, the condition variable and the callbacks ready. `undelivered` may be
// called on the queue's thread, on a posting thread and on the destroying one, so it must cope
// with that.
MailQueue::MailQueue(Send send, Undelivered undelivered, std::size_t maxPending)
    : send_(std::move(send)),
      undelivered_(std::move(undelivered)),
      maxPending_(maxPending),
      thread_([this] { run(); }) {}

MailQueue::~MailQueue() {
  std::deque<OutboxMail> left;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    // Emptying the queue under the lock leaves run() at most the mail it already holds, so the
    // join waits for one delivery and not for all of them.
    left.swap(pending_);
  }
  cv_.notify_all();
  thread_.join();
  for (const auto& m : left) undelivered_(m, "der Dienst wurde beendet, bevor sie gesendet war");
}

void MailQueue::post(OutboxMail mail) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The mail being sent no longer counts: with a limit of 2, one can be in delivery while two
    // wait.
    if (!stopping_ && pending_.size() < maxPending_) {
      pending_.push_back(std::move(mail));
      cv_.notify_one();
      return;
    }
  }
  // Reached with the lock released, so a slow callback holds up only this caller. `mail` is still
  // whole, since it is moved from only when queued.
  undelivered_(mail, "zu viele Mails warten auf den Versand");
}

void MailQueue::run() {
  while (true) {
    OutboxMail mail;
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
      // The wait ends with an empty queue only when stopping_ is set, so this is the thread's one
      // way out.
      if (pending_.empty()) return;
      mail = std::move(pending_.front());
      pending_.pop_front();
    }
    if (auto f = send_(mail)) undelivered_(mail, f->message);
  }
}

}  // namespace tavaro::cloud
