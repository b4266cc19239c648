// The entity loader: entity definitions read from a world file, created and initialised after the
// load. So far: the splitting of one "key=value" text.
#pragma once

// Splits one "key=value" text. Double quotes protect '=' and blanks and are dropped; outside quotes
// the first '=' ends the key and blanks in the key are dropped; both parts lose their leading and
// trailing blanks. A text without '=' is all key. key and value each hold at least the input's
// length plus one characters.
void SplitKeyValueAssignment(const char* input, char* key, char* value);
