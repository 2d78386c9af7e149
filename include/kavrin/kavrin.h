#pragma once
// Kavrin type library, version 1.0: the one header a host includes.
//
// Address parameters are real pointers in this process: `const void*` for
// arrays of records and input buffers, `void*` for the buffer DbgRead fills.

#include "com/com.h"
#include "com/comptr.h"
#include "kavrin/enums.h"
#include "kavrin/interfaces.h"
#include "kavrin/records.h"
