/*
 * Checks the escaping and the rendered page by searching the HTML for fragments, so the layout
 * around those fragments can change without breaking a test.
 */
#include "auth_page.h"

#include <gtest/gtest.h>

namespace tavaro::cloud {
namespace {

TEST(AuthPageTest, HtmlEscapeReplacesTheFiveCharacters) {
  EXPECT_EQ(htmlEscape(R"(<a href="x">Tom & 'Jerry'</a>)"),
            "&lt;a href=&quot;x&quot;&gt;Tom &amp; &#39;Jerry&#39;&lt;/a&gt;");
  EXPECT_EQ(htmlEscape("plain äöü"), "plain äöü");
  // Text that already looks escaped is escaped again, so the reader sees exactly what was passed
  // in.
  EXPECT_EQ(htmlEscape("&amp;"), "&amp;amp;");
}

TEST(AuthPageTest, FormEchoesEverythingEscaped) {
  ResetPageView v;
  v.kind = ResetPageView::Kind::kForm;
  v.email = "o'brien&co@example.de";
  // Starts with a quote and a closing bracket, which would end the value attribute if they were
  // echoed raw.
  v.oobCode = "\"><script>alert(1)</script>";
  v.error = "<b>fehler</b>";
  std::string html = renderResetPage(v);
  EXPECT_NE(html.find("o&#39;brien&amp;co@example.de"), std::string::npos);
  EXPECT_NE(html.find("value=\"&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;\""),
            std::string::npos);
  EXPECT_NE(html.find("&lt;b&gt;fehler&lt;/b&gt;"), std::string::npos);
  // These negative checks catch a raw copy elsewhere in the page, which the searches above would
  // miss. The body tag does not match the search for a bare b tag, because the closing bracket is
  // part of the pattern.
  EXPECT_EQ(html.find("<script>"), std::string::npos);
  EXPECT_EQ(html.find("<b>"), std::string::npos);
  EXPECT_EQ(html.find("o'brien"), std::string::npos);
  EXPECT_NE(html.find("name=\"newPassword\""), std::string::npos);
  EXPECT_NE(html.find("name=\"newPassword2\""), std::string::npos);
  EXPECT_NE(html.find("method=\"post\""), std::string::npos);
  EXPECT_NE(html.find("<html lang=\"de\">"), std::string::npos);
}

TEST(AuthPageTest, EachKindShowsItsGermanText) {
  struct Case {
    ResetPageView::Kind kind;
    const char* text;
    bool form;
  } cases[] = {
      {ResetPageView::Kind::kDone, "Dein Passwort wurde geändert.", false},
      {ResetPageView::Kind::kInvalid, "Dieser Link ist ungültig, abgelaufen", false},
      {ResetPageView::Kind::kUnknownMode, "Diese Aktion wird hier nicht unterstützt.", false},
      {ResetPageView::Kind::kForm, "Neues Passwort für", true},
  };
  for (const auto& c : cases) {
    ResetPageView v;
    v.kind = c.kind;
    v.email = "a@b.de";
    // Set for each kind, though only kForm prints it.
    v.oobCode = "code";
    std::string html = renderResetPage(v);
    EXPECT_NE(html.find(c.text), std::string::npos) << c.text;
    EXPECT_EQ(html.find("<form") != std::string::npos, c.form) << c.text;
  }
}

}  // namespace
}  // namespace tavaro::cloud
