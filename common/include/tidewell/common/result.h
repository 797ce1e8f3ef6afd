// Result<T>: a value or an Error. Fallible functions return it; nothing throws
// across a library boundary.
#pragma once

#include <tl/expected.hpp>
#include <utility>

#include "tidewell/common/error.h"

namespace tidewell {

template <class T>
using Result = tl::expected<T, Error>;

using Status = Result<void>;

inline tl::unexpected<Error> fail(Error error) { return tl::unexpected<Error>(std::move(error)); }
inline tl::unexpected<Error> fail_message(std::string text) {
  return tl::unexpected<Error>(Error::message(std::move(text)));
}

}  // namespace tidewell

#define TW_CONCAT_INNER(a, b) a##b
#define TW_CONCAT(a, b) TW_CONCAT_INNER(a, b)

// Returns the error of `expr` (a Result) from the enclosing function.
#define TW_RETURN_IF_ERROR(expr)                                      \
  do {                                                                \
    if (auto tw_status_ = (expr); !tw_status_)                        \
      return ::tl::unexpected<::tidewell::Error>(std::move(tw_status_).error()); \
  } while (false)

// Declares `lhs` from the value of `expr`, or returns its error.
#define TW_ASSIGN_OR_RETURN(lhs, expr) \
  TW_ASSIGN_OR_RETURN_IMPL(TW_CONCAT(tw_result_, __LINE__), lhs, expr)
#define TW_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr)                                \
  auto tmp = (expr);                                                            \
  if (!tmp) return ::tl::unexpected<::tidewell::Error>(std::move(tmp).error()); \
  lhs = std::move(*tmp)
