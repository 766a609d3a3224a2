/*
 * Builds the password-reset page as one string and keeps no state: a fixed head, a middle part
 * chosen by the view's kind, and a fixed tail. Text taken from the view goes through the escaping
 * function before it is appended, while the German texts are literals and go in unchanged.
 */
#include "auth_page.h"

namespace tavaro::cloud {

// Looks at each input byte once, so the ampersand of an entity just written is not escaped again.
// The bytes of a UTF-8 umlaut are all above 0x7F, match no case and pass through unchanged.
std::string htmlEscape(std::string_view s) {
  std::string out;
  // The input length is only a lower bound: an escaped character takes four to six bytes, and the
  // string then grows by itself.
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

namespace {
// Leaves main, body and html open for kTail to close. The classes msg, err and ok styled here are
// the ones renderResetPage uses.
const char* const kHead = R"html(<!doctype html>
<html lang="de">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="referrer" content="no-referrer">
<title>Passwort zurücksetzen · TAVARO</title>
<style>
body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;
background:#0f1117;color:#e8e9ee;font:15px/1.5 system-ui,sans-serif}
main{background:#1a1d27;border-radius:12px;padding:28px;width:min(380px,92vw);
box-shadow:0 10px 30px rgba(0,0,0,.4)}
h1{font-size:20px;margin:0 0 4px}
.brand{font-weight:700;letter-spacing:.12em;color:#f5b301;font-size:13px}
label{display:block;margin:14px 0 4px;font-size:13px;color:#b9bccb}
input{box-sizing:border-box;width:100%;padding:9px 10px;border-radius:8px;border:1px solid #343849;
background:#11131b;color:inherit;font:inherit}
button{margin-top:18px;width:100%;padding:10px;border:0;border-radius:8px;background:#f5b301;
color:#111;font:inherit;font-weight:600;cursor:pointer}
.msg{padding:10px 12px;border-radius:8px;margin:14px 0 0}
.err{background:#3b1820;color:#ffb3c0}
.ok{background:#163222;color:#aef0c4}
</style>
</head>
<body>
<main>
<div class="brand">TAVARO</div>
<h1>Passwort zurücksetzen</h1>
)html";
const char* const kTail = "</main>\n</body>\n</html>\n";
}  // namespace

// The switch has no default: a new kind without its own case would give a page with the heading
// and no message.
std::string renderResetPage(const ResetPageView& view) {
  std::string html = kHead;
  switch (view.kind) {
    case ResetPageView::Kind::kForm:
      html += "<p>Neues Passwort für <strong>" + htmlEscape(view.email) + "</strong></p>\n";
      // An empty error leaves out the red box; the form follows in both cases.
      if (!view.error.empty()) {
        html += "<p class=\"msg err\">" + htmlEscape(view.error) + "</p>\n";
      }
      // The code travels back in the hidden field of the post. The browser checks only the minimum
      // length; nothing in the page compares the two passwords, so that is left to the receiver of
      // the post.
      html +=
          "<form method=\"post\" action=\"/__/auth/action?mode=resetPassword\">\n"
          "<input type=\"hidden\" name=\"oobCode\" value=\"" +
          htmlEscape(view.oobCode) +
          "\">\n"
          "<label for=\"newPassword\">Neues Passwort (mind. 6 Zeichen)</label>\n"
          "<input id=\"newPassword\" name=\"newPassword\" type=\"password\" minlength=\"6\" "
          "required autocomplete=\"new-password\">\n"
          "<label for=\"newPassword2\">Neues Passwort wiederholen</label>\n"
          "<input id=\"newPassword2\" name=\"newPassword2\" type=\"password\" minlength=\"6\" "
          "required autocomplete=\"new-password\">\n"
          "<button type=\"submit\">Passwort speichern</button>\n"
          "</form>\n";
      break;
    case ResetPageView::Kind::kDone:
      html +=
          "<p class=\"msg ok\">Dein Passwort wurde geändert. Du kannst dich jetzt mit dem neuen "
          "Passwort anmelden.</p>\n";
      break;
    case ResetPageView::Kind::kInvalid:
      html +=
          "<p class=\"msg err\">Dieser Link ist ungültig, abgelaufen oder wurde schon benutzt. "
          "Bitte fordere in der Anmeldung mit „Passwort vergessen?“ einen neuen an.</p>\n";
      break;
    case ResetPageView::Kind::kUnknownMode:
      html += "<p class=\"msg err\">Diese Aktion wird hier nicht unterstützt.</p>\n";
      break;
  }
  return html + kTail;
}

}  // namespace tavaro::cloud
