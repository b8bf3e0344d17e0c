#pragma once

#include <cstddef>
#include <utility>

namespace platform {

// Holds one reference on an intrusively counted object: any T with AddRef() and Release()
// (RefCounted, and the transport's own counted objects). Copies
// take a reference, moves pass it on, destruction gives it back. Not itself thread-safe: one
// RefPtr is changed by one thread at a time, as a plain pointer would be; the count is the
// object's affair.
template <class T>
class RefPtr {
public:
    RefPtr() noexcept = default;
    RefPtr(std::nullptr_t) noexcept {}  // NOLINT: a null RefPtr reads like a null pointer

    // Takes over a reference the caller holds (a RefCounted object fresh from new).
    static RefPtr Adopt(T* object) noexcept { return RefPtr(object); }
    // Takes a reference of its own on object (null: none).
    static RefPtr Share(T* object) noexcept {
        if (object != nullptr) object->AddRef();
        return RefPtr(object);
    }

    RefPtr(const RefPtr& other) noexcept : m_object(other.m_object) {
        if (m_object != nullptr) m_object->AddRef();
    }
    RefPtr(RefPtr&& other) noexcept : m_object(other.m_object) { other.m_object = nullptr; }
    // A RefPtr of a derived class converts, as its pointer would.
    template <class U>
    RefPtr(RefPtr<U>&& other) noexcept : m_object(other.Detach()) {}
    template <class U>
    RefPtr(const RefPtr<U>& other) noexcept : m_object(other.get()) {
        if (m_object != nullptr) m_object->AddRef();
    }
    ~RefPtr() { reset(); }

    RefPtr& operator=(RefPtr other) noexcept {
        std::swap(m_object, other.m_object);
        return *this;
    }

    // Gives the reference back now; the object may be destroyed here.
    void reset() noexcept {
        T* object = m_object;
        m_object = nullptr;
        if (object != nullptr) object->Release();
    }
    // Hands the reference to the caller, who gives it back later (or adopts it again).
    T* Detach() noexcept {
        T* object = m_object;
        m_object = nullptr;
        return object;
    }

    T* get() const noexcept { return m_object; }
    T* operator->() const noexcept { return m_object; }
    T& operator*() const noexcept { return *m_object; }
    explicit operator bool() const noexcept { return m_object != nullptr; }

private:
    explicit RefPtr(T* object) noexcept : m_object(object) {}

    T* m_object = nullptr;
};

template <class T, class U>
bool operator==(const RefPtr<T>& a, const RefPtr<U>& b) noexcept {
    return a.get() == b.get();
}
template <class T, class U>
bool operator!=(const RefPtr<T>& a, const RefPtr<U>& b) noexcept {
    return a.get() != b.get();
}
template <class T>
bool operator==(const RefPtr<T>& a, std::nullptr_t) noexcept {
    return a.get() == nullptr;
}
template <class T>
bool operator!=(const RefPtr<T>& a, std::nullptr_t) noexcept {
    return a.get() != nullptr;
}

}  // namespace platform
