// The password mask: finds in a text from outside the program (a reply of the service, a user
// name given on the command line) every span that a service could have written the password
// as, and replaces each run of such spans by three mask characters.
//
// A span matches when it decodes to the password, or to the part of it that the service got
// (the encoded value is cut at its area), where every byte of the password may stand in any
// of the forms a service writes text in, mixed freely within one span:
//   - the byte itself;
//   - a percent code "%hh" with hex digits in either case, and "+" for a blank;
//   - a JSON string escape: \" \\ \/ \b \f \n \r \t, or \uXXXX (hex digits in either case)
//     for the UTF-8 bytes of one character, a surrogate pair for a character beyond the BMP;
//     \u0080 to \u00FF also for the single byte of that value (a service that read the
//     password as Latin-1).
//
// The matcher reads the text once, left to right, for every start at once. A form is at most
// 12 characters long and stands for at most 4 bytes, so a ring of 13 rows, one per text
// position ahead, holds each password offset reached there with the earliest start that
// reaches it (a later start can only end within the earliest one's span). Each pair of text
// position and offset is handled once: the work is the text length times the offsets alive,
// at most the password length, and small where the text is unlike the password. Memory: four
// bytes per text byte and 13 times four per password byte.
//
// The mask character takes part in no form: it is no byte of the password, no letter or digit
// and none of % \ + " /. So the masked text holds no form of the password, also across the
// edge of a masked run, and masking the masked text again changes nothing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

class tal_password_mask {
 public:
  // password: as given (it must outlive the mask); sent: how many of its first bytes the
  // service received. An empty password masks nothing.
  tal_password_mask(std::string_view password, std::size_t sent) noexcept;

  // False when no character may serve as the mask (the password holds them all): then no
  // outside text may be shown.
  bool usable() const { return mask_ != 0; }
  char mask_character() const { return mask_; }

  using sink = void (*)(void *context, const char *data, std::size_t size);

  // Hands the masked text to sink in pieces. False when the mask is not usable or memory ran
  // out part way; what sink got by then holds no form of the password.
  bool write(std::string_view text, sink out, void *context) const noexcept;

  // write() to any callable taking (const char *, std::size_t).
  template <class Sink>
  bool write(std::string_view text, Sink &&out) const noexcept {
    using callable = std::remove_reference_t<Sink>;
    return write(
        text, [](void *c, const char *d, std::size_t n) { (*static_cast<callable *>(c))(d, n); },
        const_cast<void *>(static_cast<const void *>(&out)));
  }

  // The masked text in out. False, with out empty, when write() fails.
  bool masked(std::string_view text, std::string &out) const noexcept;

 private:
  std::string_view password_;
  std::size_t sent_;
  char mask_;
};
