#pragma once
// What a step that can fail gives back: its value, or an error that says
// what kind of failure it was and, in words a user can act on, what failed.
// Code below the commands returns these and never ends the process; the
// command that called it prints the message and chooses the exit status.

#include <cerrno>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace corvana {

enum class ErrorKind {
  endOfStream,  // nothing more to read: the normal end, not a failure to report
  cannotOpen,   // the file is missing, unreadable, or not media
  damaged,      // the file opened but its contents are broken or cut short
  unsupported,  // a codec, container or layout this tool cannot handle
  refused,      // input the tool will not take (a pipe, a device, a clash)
  outOfMemory,
  writeFailed,  // the output could not be written
  internal,     // a fault of the tool itself: an exception nothing expected
  // An interruption (SIGINT, SIGTERM, SIGHUP) is no kind here: it never
  // travels as an error. The signal handler (platform/files/interrupt.cpp)
  // removes the temporary output, writes the command's line and ends the
  // process at once, even in the middle of a blocking read or write.
};

struct Error {
  ErrorKind kind;
  std::string message;
};

inline Error endOfStream() {
  return {ErrorKind::endOfStream, {}};
}

// A failed allocation, in the words every step uses for it.
inline Error outOfMemory() {
  return {ErrorKind::outOfMemory, "out of memory"};
}

// The same failure told with more context in front, as a caller that knows
// what was being done puts it ("cannot read project: " + the reason).
inline Error prefixed(const std::string& context, Error error) {
  error.message.insert(0, context);
  return error;
}

// The same, except that running out of memory is told in the same words
// whatever was being done (its reason names no file).
inline Error prefixedUnlessOutOfMemory(const std::string& context, Error error) {
  if (error.kind == ErrorKind::outOfMemory) return error;
  return prefixed(context, std::move(error));
}

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}      // NOLINT: implicit
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT: implicit

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  // The end of a stream, which callers usually treat apart from failures.
  bool atEnd() const { return !ok() && error().kind == ErrorKind::endOfStream; }

  T& value() & { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const T& value() const& { return std::get<0>(state_); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const { return std::get<1>(state_); }
  Error takeError() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, Error> state_;
};

// A step with nothing to give back but success.
struct Done {};
using Status = Result<Done>;
inline Status done() {
  return Done{};
}

// What an exception that reached us stands for. A failed allocation, and
// a thread or lock that could not be had for want of memory (the system
// says so with ENOMEM, or with EAGAIN when a thread's stack cannot be
// mapped), are `outOfMemory`; anything else is a fault of the tool, told in
// the exception's own words. Call it only inside a catch block.
inline Error errorOfCurrentException() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return outOfMemory();
  } catch (const std::length_error&) {
    // A container asked for more than it can ever hold: memory, too.
    return outOfMemory();
  } catch (const std::system_error& e) {
    const int code = e.code().value();
    if (e.code().category() == std::generic_category() ||
        e.code().category() == std::system_category()) {
      if (code == ENOMEM || code == EAGAIN) return outOfMemory();
    }
    return Error{ErrorKind::internal, std::string("internal error: ") + e.what()};
  } catch (const std::exception& e) {
    return Error{ErrorKind::internal, std::string("internal error: ") + e.what()};
  } catch (...) {
    return Error{ErrorKind::internal, "internal error: an unknown exception"};
  }
}

// Runs `body`, which returns a Result, and turns what it throws into an
// error of its kind (errorOfCurrentException), with `context` in front of
// its message. For the functions that threads run, which nothing may leave
// (that would end the process), and for the commands' bodies on the main
// thread, whose callers only print what comes back.
template <class Body>
auto resultCatching(Body&& body, const std::string& context = {}) -> decltype(body()) {
  try {
    return body();
  } catch (...) {
    return prefixed(context, errorOfCurrentException());
  }
}

template <class Body>
Status statusCatching(Body&& body) {
  return resultCatching(std::forward<Body>(body));
}

}  // namespace corvana

// Hands an error straight on to the caller, or names the value.
//   CORVANA_TRY(packet, packets.next());  // packet is the value from here on
#define CORVANA_CONCAT_INNER(a, b) a##b
#define CORVANA_CONCAT(a, b) CORVANA_CONCAT_INNER(a, b)
#define CORVANA_TRY(name, expression)                                        \
  auto CORVANA_CONCAT(corvana_result_, __LINE__) = (expression);             \
  if (!CORVANA_CONCAT(corvana_result_, __LINE__))                            \
    return std::move(CORVANA_CONCAT(corvana_result_, __LINE__)).takeError(); \
  auto name = std::move(CORVANA_CONCAT(corvana_result_, __LINE__)).value()

// Hands an error straight on to the caller, for a step whose value is not
// needed.
//   CORVANA_CHECK(exportAsset(...));
#define CORVANA_CHECK(expression)                                    \
  if (auto CORVANA_CONCAT(corvana_status_, __LINE__) = (expression); \
      !CORVANA_CONCAT(corvana_status_, __LINE__))                    \
  return std::move(CORVANA_CONCAT(corvana_status_, __LINE__)).takeError()
