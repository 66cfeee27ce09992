/*
 * Builds the program's diagnostic lines and reads its numeric arguments. Each message is assembled
 * into one string and handed to a single writer for standard error, which adds the newline. The
 * program name is shared state that starts those lines, so it has to be set before the first one;
 * run_program() does this before calling the body. The argument readers share one parser and
 * report through the same path, quoting the text they were given.
 */
#include "textio/diag.hpp"

#include "textio/numbers.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include <signal.h>
#include <unistd.h>

namespace textio {

namespace {
std::string program = "textio";
std::string (*oom_note)() = nullptr;

void emit(std::string line) {
  line.push_back('\n');
  const char* p = line.data();
  std::size_t left = line.size();
  // A short write continues with the remaining bytes and an interrupted one is retried; any other
  // failure drops the rest, as there is nowhere left to report it.
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}
}  // namespace

void set_program(std::string_view name) { program = std::string(name); }

int run_program(std::string_view name, int argc, char** argv, int (*body)(int, char**)) {
  set_program(name);
  // A file grown to the limit on file sizes is a write error like any other,
  // told with status 1, not a signal that ends the run without a word.
  ::signal(SIGXFSZ, SIG_IGN);
  try {
    return body(argc, argv);
  } catch (const std::bad_alloc&) {
    // The body's locals are already destroyed here, so the note may only use state that outlives
    // them.
    diag("out of memory" + (oom_note != nullptr ? oom_note() : std::string()));
    return status::bad_data;
  }
}

void set_oom_note(std::string (*note)()) { oom_note = note; }

void report(const Failure& f) { diag_at(f.file, f.line, f.message); }

std::string grouped(std::uint64_t v) {
  std::string digits = std::to_string(v), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where the digits left are a multiple of three: 12345678 gets one before index 2
    // (6 left) and index 5 (3 left). The test on i keeps 123456 from starting with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

void diag(std::string_view message) {
  emit(program + ": " + std::string(message));
}

void diag_at(std::string_view where, long long line, std::string_view message) {
  std::string text = program + ": " + std::string(where) + ":";
  if (line >= 1) text += std::to_string(line) + ":";
  text += " ";
  text += message;
  emit(std::move(text));
}

std::string quote(std::string_view bytes, std::size_t max, bool more) {
  static const char hex[] = "0123456789abcdef";
  std::string out = "'";
  for (std::size_t i = 0; i < bytes.size() && i < max; ++i) {
    // Unsigned, so that bytes from 0x80 up give valid indexes into hex.
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\\': out += "\\\\"; break;
      case '\'': out += "\\'"; break;
      default:
        if (c >= 0x20 && c < 0x7f) {
          out.push_back(static_cast<char>(c));
        } else {
          out += "\\x";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 15]);
        }
    }
  }
  out.push_back('\'');
  if (more || bytes.size() > max) out += "...";
  return out;
}

std::string error_text(int err) { return std::strerror(err); }

ArgNumber parse_arg(const char* s) {
  while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
  const bool neg = *s == '-';
  if (*s == '+' || *s == '-') ++s;
  std::int64_t v = 0;
  bool saturated = false;
  std::uint64_t digits;
  const char* const end = scan_digits(s, digits);
  // Past 18 digits, leading zeros aside, the value may have wrapped.
  while (s < end - 1 && *s == '0') ++s;
  // Any 18-digit value is below INT64_MAX, so `digits` is exact up to there.
  if (end - s > 18) {
    saturated = true;
    v = INT64_MAX;
  } else {
    v = static_cast<std::int64_t>(digits);
  }
  if (neg) v = -v;
  return {v, !saturated && v >= INT32_MIN && v <= INT32_MAX, end > s && *end == '\0'};
}

int usage(const char* text) {
  std::fputs(text, stdout);
  return status::usage;
}

bool numeric_arg(const char* name, const char* text, std::int32_t& out) {
  const ArgNumber n = parse_arg(text);
  if (!n.fits) {
    diag(std::string(name) + " " + quote(text) + " is outside the 32-bit range");
    return false;
  }
  out = static_cast<std::int32_t>(n.value);
  if (!n.whole) diag(std::string(name) + " " + quote(text) + " is no number: read as " + std::to_string(out));
  return true;
}

bool table_count_arg(const char* text, std::int32_t& n) {
  if (!numeric_arg("n", text, n)) return false;
  // Widened before doubling, which could overflow 32 bits: 1073741823 passes, 1073741824 gives
  // 2147483648 and is refused.
  if (2 * std::int64_t{n} > INT32_MAX) {
    diag("n " + quote(text) + " is too large: twice n must fit 32 bits");
    return false;
  }
  return true;
}

}  // namespace textio
