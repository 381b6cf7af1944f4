#include "mail/sent_secrets.h"

#include <algorithm>

#include "mail/mail_text.h"

namespace plx {
namespace {

bool letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool letter_or_digit(char c) {
  return letter(c) || (c >= '0' && c <= '9');
}

bool short_word(std::string_view text) {
  return text.size() < SentSecrets::kWord && std::all_of(text.begin(), text.end(), letter);
}

// Replaces each `secret` in `text` by `shown_as`; with `tokens`, only where it stands as a
// whole token.
void hide(SecretString& text, std::string_view secret, std::string_view shown_as, bool tokens) {
  for (std::size_t at = text.find(secret.data(), 0, secret.size()); at != SecretString::npos;
       at = text.find(secret.data(), at, secret.size())) {
    const std::size_t end = at + secret.size();
    if (tokens && ((at > 0 && letter_or_digit(text[at - 1])) ||
                   (end < text.size() && letter_or_digit(text[end])))) {
      ++at;
      continue;
    }
    text.replace(at, secret.size(), shown_as.data(), shown_as.size());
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
  const auto longer = std::find_if(forms_.begin(), forms_.end(),
                                   [&](const Form& f) { return f.text.size() < form.size(); });
  // Filled in place: a form short enough to live in a temporary would stay behind in it.
  const auto added = forms_.insert(longer, Form{});
  added->text.assign(form.data(), form.size());
  added->shown_as = shown_as;
}

std::string SentSecrets::redacted(std::string_view words) const {
  SecretString text(words);
  for (const Form& form : forms_) hide(text, form.text, form.shown_as, false);
  if (!password_.empty() && !short_word(password_)) {
    hide(text, password_, "***", password_.size() < kAnywhere);
  }
  std::string out(text.begin(), text.end());
  forget(text);
  return out;
}

std::string SentSecrets::shown(std::string_view words) const {
  return printable(redacted(words), kStatusText);
}

}  // namespace plx
