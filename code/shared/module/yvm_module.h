/* The interface of a game module written in C. The same sources build two ways:
     - bytecode: clang --target=wasm32, wasm-ld, then wasm2yvm (yvm_add_module in CMake);
     - a native library "<name>x86_64.so" for the engine's 64-bit module interface.

   The entry point, in one source of the module:
     YVM_ENTRY intptr_t vmMain(int command, intptr_t arg0, ..., intptr_t arg9) { ... }
   or, with the arguments in an array:
     static intptr_t Run(int command, const intptr_t* arguments) { ... }
     YVM_MAIN(Run)
   Bytecode receives the command and nine arguments (the tenth is undefined), a native
   library all ten.

   System calls are declared once, by number, with the names of their parameters repeated:
     YVM_SYSCALL_VOID(0, trap_Print, (const char* text), text)
     YVM_SYSCALL(2, int, trap_Milliseconds, (void))
     YVM_SYSCALL(106, float, trap_Sqrt, (float x), x)
   The number is a decimal literal (or a macro standing for one). In bytecode each declaration
   is an import that wasm2yvm turns into system call <number>; natively it is an inline
   function that passes the number and fifteen intptr_t arguments to the engine, floats as
   their 32-bit patterns. Up to fifteen parameters: integers, pointers, floats (a double
   travels as a float). */
#ifndef YVM_MODULE_H
#define YVM_MODULE_H

#include <stdint.h>

#if defined(__wasm__)

#define YVM_ENTRY __attribute__((export_name("vmMain")))
#define YVM_STRINGIFY_(x) #x
#define YVM_STRINGIFY(x) YVM_STRINGIFY_(x)
#define YVM_IMPORT_(number) __attribute__((import_module("yvm"), import_name("syscall" YVM_STRINGIFY(number))))
#define YVM_SYSCALL(number, ret, name, params, ...) YVM_IMPORT_(number) ret name params;
#define YVM_SYSCALL_VOID(number, name, params, ...) YVM_IMPORT_(number) void name params;

#else

#define YVM_ENTRY __attribute__((visibility("default")))

/* Set by dllEntry (yvm_native.c). */
extern __attribute__((visibility("hidden"))) intptr_t (*yvm_engineCall)(intptr_t number, ...);

static inline intptr_t yvm_floatBits(float f) {
  union {
    float f;
    int32_t i;
  } u;
  u.f = f;
  return u.i;
}

static inline float yvm_floatFromBits(intptr_t bits) {
  union {
    float f;
    int32_t i;
  } u;
  u.i = (int32_t)bits;
  return u.f;
}

/* One argument as an intptr_t: floats by their bits, everything else by value. The inner
   selections keep every branch valid for every type. */
#define YVM_ARG_(x)                                                                  \
  _Generic((x), float: yvm_floatBits(_Generic((x), float: (x), default: 0.0f)),      \
           double: yvm_floatBits((float)_Generic((x), double: (x), default: 0.0)), \
           default: (intptr_t)(x))
#define YVM_RESULT_(ret, value)                                                   \
  _Generic((ret)0, float: yvm_floatFromBits(value), double: (double)yvm_floatFromBits(value), \
           default: (ret)(value))

#define YVM_COUNT__(_0, _1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, n, ...) n
#define YVM_COUNT_(...) YVM_COUNT__(_, ##__VA_ARGS__, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0)
#define YVM_CAT__(a, b) a##b
#define YVM_CAT_(a, b) YVM_CAT__(a, b)
#define YVM_ARGS_0()
#define YVM_ARGS_1(a) , YVM_ARG_(a)
#define YVM_ARGS_2(a, ...) , YVM_ARG_(a) YVM_ARGS_1(__VA_ARGS__)
#define YVM_ARGS_3(a, ...) , YVM_ARG_(a) YVM_ARGS_2(__VA_ARGS__)
#define YVM_ARGS_4(a, ...) , YVM_ARG_(a) YVM_ARGS_3(__VA_ARGS__)
#define YVM_ARGS_5(a, ...) , YVM_ARG_(a) YVM_ARGS_4(__VA_ARGS__)
#define YVM_ARGS_6(a, ...) , YVM_ARG_(a) YVM_ARGS_5(__VA_ARGS__)
#define YVM_ARGS_7(a, ...) , YVM_ARG_(a) YVM_ARGS_6(__VA_ARGS__)
#define YVM_ARGS_8(a, ...) , YVM_ARG_(a) YVM_ARGS_7(__VA_ARGS__)
#define YVM_ARGS_9(a, ...) , YVM_ARG_(a) YVM_ARGS_8(__VA_ARGS__)
#define YVM_ARGS_10(a, ...) , YVM_ARG_(a) YVM_ARGS_9(__VA_ARGS__)
#define YVM_ARGS_11(a, ...) , YVM_ARG_(a) YVM_ARGS_10(__VA_ARGS__)
#define YVM_ARGS_12(a, ...) , YVM_ARG_(a) YVM_ARGS_11(__VA_ARGS__)
#define YVM_ARGS_13(a, ...) , YVM_ARG_(a) YVM_ARGS_12(__VA_ARGS__)
#define YVM_ARGS_14(a, ...) , YVM_ARG_(a) YVM_ARGS_13(__VA_ARGS__)
#define YVM_ARGS_15(a, ...) , YVM_ARG_(a) YVM_ARGS_14(__VA_ARGS__)
#define YVM_ARGS_(...) YVM_CAT_(YVM_ARGS_, YVM_COUNT_(__VA_ARGS__))(__VA_ARGS__)
/* The engine reads fifteen arguments after the number: unused ones are passed as zero. */
#define YVM_ZEROS_                                                                                       \
  (intptr_t)0, (intptr_t)0, (intptr_t)0, (intptr_t)0, (intptr_t)0, (intptr_t)0, (intptr_t)0, (intptr_t)0, \
      (intptr_t)0, (intptr_t)0, (intptr_t)0, (intptr_t)0, (intptr_t)0, (intptr_t)0, (intptr_t)0

#define YVM_SYSCALL(number, ret, name, params, ...)                                              \
  static inline ret name params {                                                                \
    return YVM_RESULT_(ret, yvm_engineCall((intptr_t)(number) YVM_ARGS_(__VA_ARGS__), YVM_ZEROS_)); \
  }
#define YVM_SYSCALL_VOID(number, name, params, ...) \
  static inline void name params { yvm_engineCall((intptr_t)(number) YVM_ARGS_(__VA_ARGS__), YVM_ZEROS_); }

#endif

#define YVM_MAIN(function)                                                                            \
  YVM_ENTRY intptr_t vmMain(int command, intptr_t arg0, intptr_t arg1, intptr_t arg2, intptr_t arg3,    \
                            intptr_t arg4, intptr_t arg5, intptr_t arg6, intptr_t arg7, intptr_t arg8,   \
                            intptr_t arg9) {                                                            \
    const intptr_t arguments[10] = {arg0, arg1, arg2, arg3, arg4, arg5, arg6, arg7, arg8, arg9};       \
    return function(command, arguments);                                                                \
  }

#endif
