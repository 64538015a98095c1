#pragma once

// The coroutine library pieces the routines use, from whichever header the standard
// library has: <coroutine> where it is complete, else the older
// <experimental/coroutine> (libc++ 13, the browser build's: clang 14 finds its
// std::experimental::coroutine_traits by itself, and warns that it is deprecated: the
// browser build turns that one warning off). Nothing is added to namespace std.

#if defined(__has_include)
#if __has_include(<coroutine>) && (!defined(_LIBCPP_VERSION) || _LIBCPP_VERSION >= 14000)
#define ENGINE_STD_COROUTINE 1
#endif
#endif

#if defined(ENGINE_STD_COROUTINE)
#include <coroutine>
#else
#include <experimental/coroutine>
#endif

namespace engine::coro {

#if defined(ENGINE_STD_COROUTINE)
using std::coroutine_handle;
using std::suspend_always;
using std::suspend_never;
#else
using std::experimental::coroutine_handle;
using std::experimental::suspend_always;
using std::experimental::suspend_never;
#endif

}  // namespace engine::coro
