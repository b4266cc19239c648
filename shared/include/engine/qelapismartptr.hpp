// Reference-counting handles of the engine: the base library's VSmartPtr under the engine's names.
// Set adds the new reference before releasing the old one, so assigning the object a handle already
// holds is safe: the count never reaches zero in between.
#pragma once

#include <kesto/vrefcounter.hpp>
#include <kesto/vresource.hpp>

// Holds an object derived from VRefCounter.
template <class T>
using RefCountedPtr = VSmartPtr<T>;

// Holds a resource owned by a resource manager (a VManagedResource, whose release is its counter's).
template <class T>
using ManagedResourcePtr = VSmartPtr<T>;
