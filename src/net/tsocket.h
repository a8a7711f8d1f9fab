#pragma once

// A socket handle as the connection layer passes it around; -1 when there is none.
using TSocket = int;

inline constexpr TSocket invalidSocket = -1;
