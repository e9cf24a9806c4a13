// tavik::TavikClientPy: the object behind the Python class TavikClient.
#pragma once

namespace tavik {

class TavikClientPy {
public:
    TavikClientPy() = default;
};

}  // namespace tavik
