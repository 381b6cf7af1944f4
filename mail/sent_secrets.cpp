/*
 * Takes a password, and the forms recorded by sent(), out of a server's words before they are
 * shown. redacted() replaces the forms first and then the password, which it leaves standing where
 * it is probably an ordinary word or part of one. shown() makes the result printable after that.
 * Working copies of the secrets are overwritten with forget() when done with.
 */
#include "mail/sent_secrets.h"

#include <algorithm>
#include <iterator>

#include "mail/mail_text.h"

namespace plx {
namespace {

// The words of the refusals mail servers give, in small letters, each between two spaces.
constexpr std::string_view kRefusalWords =
    " access account again and auth authenticate authentication bad credentials denied disabled"
    " error expired failed failure in incorrect invalid is later locked login logon mailbox name"
    " no not or pass passwd password please refused rejected temporarily temporary the try"
    " unavailable unknown use user username wrong ";

bool letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool letter_or_digit(char c) {
  return letter(c) || (c >= '0' && c <= '9');
}

char small(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool refusal_word(std::string_view text) {
  if (!std::all_of(text.begin(), text.end(), letter)) return false;
  std::string word = " ";
  std::transform(text.begin(), text.end(), std::back_inserter(word), small);
  // The blanks on both sides keep "pass" from matching inside "passwd"; the word is a copy of the
  // password, hence the wipe.
  word += ' ';
  const bool found = kRefusalWords.find(word) != std::string_view::npos;
  forget(word);
  return found;
}

// Whether [at, end) of `text` stands as a word of a sentence, not set off as a value.
bool in_sentence(std::string_view text, std::size_t at, std::size_t end) {
  if (at == 0 && end == text.size()) return false;
  // With the password "denied", "access denied" is a sentence and stays, while "password: denied"
  // and "password=denied" name a value and are hidden.
  const bool before =
      at == 0 || (text[at - 1] == ' ' && (at == 1 || (text[at - 2] != ':' && text[at - 2] != '=')));
  const bool after =
      end == text.size() || std::string_view(" .,;?!").find(text[end]) != std::string_view::npos;
  return before && after;
}

// Replaces each `secret` in `text` by `shown_as` where `hidden(text, at, end)` holds.
template <class Hidden>
void hide(SecretString& text, std::string_view secret, std::string_view shown_as, Hidden hidden) {
  for (std::size_t at = text.find(secret.data(), 0, secret.size()); at != SecretString::npos;
       at = text.find(secret.data(), at, secret.size())) {
    if (!hidden(std::string_view(text.data(), text.size()), at, at + secret.size())) {
      ++at;
      continue;
    }
    text.replace(at, secret.size(), shown_as.data(), shown_as.size());
    // Goes past the replacement, since a secret such as "*" would be found in "***" again without
    // end.
    at += shown_as.size();
  }
}

}  // namespace

SentSecrets::SentSecrets(std::string_view password) : password_(password) {}

SentSecrets::~SentSecrets() {
  forget(password_);
  for (Form& form : forms_) forget(form.text);
}

void SentSecrets::sent(std::string_view form, std::string_view shown_as) {
  if (form.empty()) return;
  // Keeps the forms longest first: a short one replaced inside a longer one would break it up and
  // leave the rest in view.
  const auto longer = std::find_if(forms_.begin(), forms_.end(),
                                   [&](const Form& f) { return f.text.size() < form.size(); });
  // Filled in place: a form short enough to live in a temporary would stay behind in it.
  const auto added = forms_.insert(longer, Form{});
  added->text.assign(form.data(), form.size());
  added->shown_as = shown_as;
}

std::string SentSecrets::redacted(std::string_view words) const {
  SecretString text(words);
  for (const Form& form : forms_) {
    hide(text, form.text, form.shown_as,
         [](std::string_view, std::size_t, std::size_t) { return true; });
  }
  if (!password_.empty()) {
    const bool word = refusal_word(password_);
    hide(text, password_, "***", [&](std::string_view t, std::size_t at, std::size_t end) {
      // Glued to a letter or digit the text may be part of another word, as "cat" in "location";
      // such a match is hidden only when the password has kAnywhere characters or more and is no
      // refusal word.
      const bool glued =
          (at > 0 && letter_or_digit(t[at - 1])) || (end < t.size() && letter_or_digit(t[end]));
      if (word) return !glued && !in_sentence(t, at, end);
      return !glued || password_.size() >= kAnywhere;
    });
  }
  std::string out(text.begin(), text.end());
  forget(text);
  return out;
}

std::string SentSecrets::shown(std::string_view words) const {
  // printable() comes last because it changes and cuts characters, after which a secret might no
  // longer be found whole.
  return printable(redacted(words), kStatusText);
}

}  // namespace plx
