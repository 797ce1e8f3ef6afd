// Result<T>: a value or an Error. Fallible functions return it; nothing throws
// across a library boundary.
#pragma once

#include <utility>

#include <tl/expected.hpp>

#include "tidewell/common/error.h"

namespace tidewell {

template <class T>
using Result = tl::expected<T, Error>;

using Status = Result<void>;

inline tl::unexpected<Error> fail(Error error) { return tl::unexpected<Error>(std::move(error)); }
inline tl::unexpected<Error> fail_message(std::string text) {
  return tl::unexpected<Error>(Error::message(std::move(text)));
}
inline tl::unexpected<Error> fail_condition(Condition condition, std::string text) {
  return tl::unexpected<Error>(Error::condition(condition, std::move(text)));
}

// result as it is, or with make_text() as its error's new outermost context.
// make_text runs only on failure: a message that names a path or an id costs
// nothing on the path that succeeds.
template <class T, class MakeText>
Result<T> with_context(Result<T> result, MakeText&& make_text) {
  if (!result) result.error().context(std::string(std::forward<MakeText>(make_text)()));
  return result;
}

}  // namespace tidewell

#define TW_CONCAT_INNER(a, b) a##b
#define TW_CONCAT(a, b) TW_CONCAT_INNER(a, b)

// Returns the error of `expr` (a Result) from the enclosing function.
#define TW_RETURN_IF_ERROR(expr)                                                 \
  do {                                                                           \
    if (auto tw_status_ = (expr); !tw_status_)                                   \
      return ::tl::unexpected<::tidewell::Error>(std::move(tw_status_).error()); \
  } while (false)

// TW_RETURN_IF_ERROR with `text` (an expression giving the context message)
// added over the error; `text` is evaluated only when `expr` fails.
#define TW_RETURN_IF_ERROR_CTX(expr, text)                                                     \
  do {                                                                                         \
    if (auto tw_status_ = (expr); !tw_status_)                                                 \
      return ::tl::unexpected<::tidewell::Error>(std::move(tw_status_).error().context(text)); \
  } while (false)

// Declares `lhs` from the value of `expr`, or returns its error.
#define TW_ASSIGN_OR_RETURN(lhs, expr) \
  TW_ASSIGN_OR_RETURN_IMPL(TW_CONCAT(tw_result_, __LINE__), lhs, expr)
#define TW_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr)                                \
  auto tmp = (expr);                                                            \
  if (!tmp) return ::tl::unexpected<::tidewell::Error>(std::move(tmp).error()); \
  lhs = std::move(*tmp)

// TW_ASSIGN_OR_RETURN with `text` added over the error, evaluated only on failure.
#define TW_ASSIGN_OR_RETURN_CTX(lhs, expr, text) \
  TW_ASSIGN_OR_RETURN_CTX_IMPL(TW_CONCAT(tw_result_, __LINE__), lhs, expr, text)
#define TW_ASSIGN_OR_RETURN_CTX_IMPL(tmp, lhs, expr, text)                                    \
  auto tmp = (expr);                                                                          \
  if (!tmp) return ::tl::unexpected<::tidewell::Error>(std::move(tmp).error().context(text)); \
  lhs = std::move(*tmp)
