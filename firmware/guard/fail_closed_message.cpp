#include "guard/guard.h"

FW_BEGIN

extern const char failClosedMessage[] = "boot: a bring-up check failed: no hand-off\n";

FW_END
