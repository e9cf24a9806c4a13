// A batch of read records, each owned by its list node: the form in which reads travel to and
// from the engine.
#pragma once

#include <list>
#include <memory>

#include "interfaces/read_holder.h"

namespace interfaces {

using ReadList = std::list<std::unique_ptr<ReadHolder>>;

}  // namespace interfaces
