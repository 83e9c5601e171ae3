// Owning handle for a strong reference, the one ownership idiom of this module.
//
// Rules of use:
//  - Ref(p) steals p: use it on every new reference a CPython call returns.
//  - Ref::borrow(p) takes a new reference to a borrowed pointer.
//  - release() hands the reference to CPython (a return value, a list slot).
//  - A null Ref means "failed, exception set" when a function returns one.
//  - PendingError holds an exception aside while other calls run.
#pragma once

#include <array>
#include <cstddef>
#include <tuple>

#include "compat.h"

namespace runlog {

class Ref {
public:
    Ref() noexcept = default;
    explicit Ref(PyObject* stolen) noexcept : ptr_(stolen) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : ptr_(other.ptr_) { other.ptr_ = nullptr; }
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            PyObject* old = ptr_;
            ptr_ = other.ptr_;
            other.ptr_ = nullptr;
            Py_XDECREF(old);
        }
        return *this;
    }
    ~Ref() { Py_XDECREF(ptr_); }

    static Ref borrow(PyObject* borrowed) noexcept {
        Py_XINCREF(borrowed);
        return Ref(borrowed);
    }

    [[nodiscard]] PyObject* get() const noexcept { return ptr_; }
    explicit operator bool() const noexcept { return ptr_ != nullptr; }

    PyObject* release() noexcept {
        PyObject* p = ptr_;
        ptr_ = nullptr;
        return p;
    }

private:
    PyObject* ptr_ = nullptr;
};

// The pending exception, taken out so that other calls can run meanwhile:
// restore() sets it again; otherwise it is dropped with the holder.
class PendingError {
public:
    PendingError() noexcept {
        compat::ErrorParts taken = compat::take_error();
        for (std::size_t i = 0; i < taken.size(); ++i) parts_[i] = Ref(taken[i]);
    }

    void restore() noexcept {
        compat::ErrorParts given{};
        for (std::size_t i = 0; i < given.size(); ++i) given[i] = parts_[i].release();
        compat::put_back_error(given);
    }

private:
    std::array<Ref, std::tuple_size<compat::ErrorParts>::value> parts_;
};

}  // namespace runlog
