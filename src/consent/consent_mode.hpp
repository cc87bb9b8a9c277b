#pragma once

namespace ra {

// Prompt asks the local person before anything is shared; None joins without asking.
enum class ConsentMode { Prompt, None };

}  // namespace ra
