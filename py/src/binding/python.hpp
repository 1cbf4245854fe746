#pragma once
// The interpreter's headers, always under the stable ABI of Python 3.10: the
// module is one abi3 binary for every CPython from 3.10 on. Include this (or a
// header that includes it) instead of <Python.h>.

#ifndef Py_LIMITED_API
#define Py_LIMITED_API 0x030a0000
#endif
#define PY_SSIZE_T_CLEAN
#include <Python.h>
