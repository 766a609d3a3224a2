// The small German page of the site on which a password-reset link sets the new password.
#ifndef TAVARO_CLOUD_AUTH_PAGE_H_
#define TAVARO_CLOUD_AUTH_PAGE_H_

#include <string>
#include <string_view>

namespace tavaro::cloud {

/// `s` with & < > " ' replaced by their entities, fit for element text and quoted attributes.
std::string htmlEscape(std::string_view s);

/// What the reset page shows.
struct ResetPageView {
  enum class Kind {
    kForm,     // the form for a valid code, with `email`, `oobCode` and maybe `error`
    kDone,     // the password was set
    kInvalid,  // unknown, used or expired code
    kUnknownMode,
  };
  Kind kind = Kind::kInvalid;
  std::string email;
  std::string oobCode;
  std::string error;
};

/// The whole HTML document for `view`; every text it echoes is escaped.
std::string renderResetPage(const ResetPageView& view);

/// Texts of the page (also used by the handler for its error messages).
inline constexpr const char* kResetMismatch = "Die Passwörter stimmen nicht überein.";
inline constexpr const char* kResetWeak = "Das Passwort muss mindestens 6 Zeichen lang sein.";

}  // namespace tavaro::cloud

#endif  // TAVARO_CLOUD_AUTH_PAGE_H_
