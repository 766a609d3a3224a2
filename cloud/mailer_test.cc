/*
 * Tests the message text by decoding it again, and the queue with send callbacks that stand in for
 * a mail server. The queue tests collect results from the worker thread under a mutex and keep the
 * queue in an inner block, so its destructor has joined that thread before the final checks. No
 * test opens a network connection.
 */
#include "mailer.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
#include <chrono>
#include <vector>

namespace tavaro::cloud {
namespace {

// Joins the lines before decoding. The output starts as long as the input, which is ample since 4
// characters decode to at most 3 bytes. With no end pointer given, sodium_base642bin fails on
// left-over characters, so stray text is caught as well.
std::string decodeBase64Lines(const std::string& text) {
  std::string joined;
  for (char c : text) {
    if (c != '\r' && c != '\n') joined += c;
  }
  std::string out(joined.size(), '\0');
  std::size_t len = 0;
  EXPECT_EQ(
      sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), joined.data(),
                        joined.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL),
      0);
  out.resize(len);
  return out;
}

TEST(MailText, HeadersAndBodyAsTheStandardWantsThem) {
  // sodium_init returns 1 when another test has already initialised the library, hence "at least
  // 0".
  ASSERT_GE(sodium_init(), 0);
  OutboxMail m{"anna@example.org", "TAVARO: Passwort zurücksetzen",
               "Hallo,\n\nhier der Link:\nhttps://tavaro.example.org/__/auth/action?x=1\n"};
  // 2026-05-01 12:34:56 UTC
  std::string text = mailText("tavaro@example.org", m, 1777638896000, "abc@example.org");
  std::size_t split = text.find("\r\n\r\n");
  ASSERT_NE(split, std::string::npos);
  // Keeps the last header's CRLF, so each search below can include the line end and so match the
  // complete value.
  std::string head = text.substr(0, split + 2);
  EXPECT_NE(head.find("Date: Fri, 01 May 2026 12:34:56 +0000\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("From: tavaro@example.org\r\n"), std::string::npos);
  EXPECT_NE(head.find("To: anna@example.org\r\n"), std::string::npos);
  EXPECT_NE(head.find("Message-ID: <abc@example.org>\r\n"), std::string::npos);
  EXPECT_NE(head.find("Content-Type: text/plain; charset=UTF-8\r\n"), std::string::npos);
  EXPECT_NE(head.find("Content-Transfer-Encoding: base64\r\n"), std::string::npos);
  // The umlaut travels as an encoded word; decoded it is the subject again.
  const std::string prefix = "Subject: =?UTF-8?B?";
  std::size_t s = head.find(prefix);
  ASSERT_NE(s, std::string::npos) << head;
  std::size_t e = head.find("?=\r\n", s);
  ASSERT_NE(e, std::string::npos);
  EXPECT_EQ(decodeBase64Lines(head.substr(s + prefix.size(), e - s - prefix.size())), m.subject);
  // Every line ends in CRLF and stays within 78 characters.
  for (std::size_t pos = 0, next; pos < text.size(); pos = next + 2) {
    next = text.find("\r\n", pos);
    ASSERT_NE(next, std::string::npos) << "line without CRLF at " << pos;
    EXPECT_LE(next - pos, 78u);
    EXPECT_EQ(text.substr(pos, next - pos).find('\n'), std::string::npos);
  }
  std::string body = decodeBase64Lines(text.substr(split + 4));
  EXPECT_EQ(body,
            "Hallo,\r\n\r\nhier der Link:\r\nhttps://tavaro.example.org/__/auth/action?x=1\r\n");
}

TEST(MailText, LineBreaksCannotAddHeaders) {
  OutboxMail m{"anna@example.org\r\nBcc: eve@example.org", "Betreff\nBcc: eve@example.org", "x"};
  std::string text = mailText("tavaro@example.org", m, 0, "id@example.org");
  std::string head = text.substr(0, text.find("\r\n\r\n") + 2);
  // "Bcc:" does remain in the text, inside the To and Subject values; what must not occur is a
  // line that starts with it.
  EXPECT_EQ(head.find("\r\nBcc:"), std::string::npos) << head;
}

TEST(MailQueue, DeliversInOrderAndHandsFailuresOn) {
  std::mutex mu;
  std::vector<std::string> sent, failed;
  // Atomic because the waiting loop reads it without taking mu.
  std::atomic<int> done{0};
  {
    MailQueue q(
        [&](const OutboxMail& m) -> Failure {
          std::lock_guard<std::mutex> lock(mu);
          sent.push_back(m.to);
          ++done;
          if (m.to == "b@example.org") return internalError("550 refused");
          return std::nullopt;
        },
        [&](const OutboxMail& m, const std::string& why) {
          std::lock_guard<std::mutex> lock(mu);
          failed.push_back(m.to + ": " + why);
        });
    for (const char* to : {"a@example.org", "b@example.org", "c@example.org"}) {
      q.post({to, "s", "b"});
    }
    // Waits up to 5 seconds for all three sends. Without it the destructor could hand waiting
    // mails to the failure callback and both expected lists would be wrong.
    for (int i = 0; i < 500 && done < 3; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  EXPECT_EQ(sent, (std::vector<std::string>{"a@example.org", "b@example.org", "c@example.org"}));
  EXPECT_EQ(failed, (std::vector<std::string>{"b@example.org: 550 refused"}));
}

TEST(MailQueue, NothingIsLostWhenItEndsOrOverflows) {
  std::mutex mu;
  std::vector<std::string> failed;
  std::atomic<int> sent{0};
  std::mutex gate;
  gate.lock();  // holds the first mail in the sender until the queue is full
  {
    MailQueue q(
        [&](const OutboxMail&) -> Failure {
          std::lock_guard<std::mutex> wait(gate);
          ++sent;
          return std::nullopt;
        },
        [&](const OutboxMail& m, const std::string&) {
          std::lock_guard<std::mutex> lock(mu);
          failed.push_back(m.to);
        },
        2);
    q.post({"first@example.org", "s", "b"});
    // The first mail must have left the queue by now, or it would take one of the two places and
    // the third mail would overflow instead of the fourth.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // taken by the sender
    q.post({"second@example.org", "s", "b"});
    q.post({"third@example.org", "s", "b"});
    q.post({"fourth@example.org", "s", "b"});  // over maxPending
    {
      // post calls the callback on this thread before it returns, so the overflow is already
      // recorded while the sender is still held at the gate.
      std::lock_guard<std::mutex> lock(mu);
      EXPECT_EQ(failed, (std::vector<std::string>{"fourth@example.org"}));
    }
    // Must come before the block ends: the destructor joins the sender, which would wait for the
    // gate forever.
    gate.unlock();
    // The destructor runs while second and third may still wait: those are handed on, not lost.
  }
  // Every mail was either sent or handed on, the first one sent.
  EXPECT_GE(sent.load(), 1);
  // How many are sent depends on timing. If only the first is, then second, third and fourth were
  // handed on: 1 + 3 = 4.
  EXPECT_EQ(sent.load() + static_cast<int>(failed.size()), 4);
}

}  // namespace
}  // namespace tavaro::cloud
