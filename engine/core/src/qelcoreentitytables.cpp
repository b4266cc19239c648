#include "qelcoreentitytables.hpp"

uint32_t g_iEntityTableCapacity = 0;
uint32_t g_iHighestEntityNumber = 0;
bool g_bEntityTablesInUse = true;

uint8_t* ObjectCacheInvalid = nullptr;
uint8_t* ObjectReceivesNoWorldShadows = nullptr;
uint8_t* ObjectCacheability = nullptr;
uint8_t* ObjectCacheState = nullptr;
