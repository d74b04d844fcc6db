#pragma once
// Which symbols the tessel libraries export.
//
// The libraries are compiled with -fvisibility=hidden. Every public header
// puts its declarations, after its includes, between TESSEL_PUBLIC_BEGIN and
// TESSEL_PUBLIC_END: whatever a public header declares is exported from the
// shared libraries, and whatever is declared only under src/ stays hidden.
// A new function in a public header is exported without further marking; the
// build checks that every public header opens and closes the block.
//
// One exception: a specialisation of another library's template, such as
// `template <> struct TESSEL_EXPORT fmt::formatter<tessel::Error>`, takes its
// visibility from that template (hidden under -fvisibility=hidden, here and
// in consumers built that way), so it is marked TESSEL_EXPORT explicitly; the
// build checks that every fmt::formatter specialisation is.
//
// Static builds define TESSEL_STATIC (the installed targets pass it on), and
// the block then leaves visibility to the consumer's own flags, so a
// consumer's shared library does not re-export tessel.

#if defined(TESSEL_STATIC) || !defined(__GNUC__)
#define TESSEL_PUBLIC_BEGIN
#define TESSEL_PUBLIC_END
#define TESSEL_EXPORT
#else
#define TESSEL_PUBLIC_BEGIN _Pragma("GCC visibility push(default)")
#define TESSEL_PUBLIC_END _Pragma("GCC visibility pop")
#define TESSEL_EXPORT __attribute__((visibility("default")))
#endif
