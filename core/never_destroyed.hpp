// Holds a static object that is never destroyed. Threads of the library may
// still use such an object while an exiting process destroys its static
// objects, or end after they are gone; an object that outlives them all
// cannot be used after its end.
#pragma once

namespace zephlar {

template <class T>
union NeverDestroyed {
  NeverDestroyed() : value() {}
  ~NeverDestroyed() {}
  T value;
};

}  // namespace zephlar
