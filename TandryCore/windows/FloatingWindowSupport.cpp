#include "windows/FloatingWindowSupport.h"

namespace {
FloatingWindowSupport* current = nullptr;
}

FloatingWindowSupport* FloatingWindowSupport::installed()
{
    return current;
}

void FloatingWindowSupport::install(FloatingWindowSupport* support)
{
    current = support;
}
