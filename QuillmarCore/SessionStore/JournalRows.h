#pragma once
// Row helpers the journal operations of the session store share: the tenure insert and the
// limit of the ordinal column.

#include "QuillmarCore/Database/Transaction.h"

#include "models/Coding/TypedID.h"
#include "models/Sessions/Journal/SessionTenure.h"

#include <cstdint>
#include <limits>

namespace quillmar::sessionstore::journalrows {

// The largest ordinal the ordinal column (signed 64-bit) holds.
inline constexpr quint64 kLargestStoredOrdinal = static_cast<quint64>(std::numeric_limits<std::int64_t>::max());

// Stores the tenure at the chain position unless its id is stored already.
void insertTenure(database::WriteTransaction& transaction, const WorkSessionID& sessionID,
                  const SessionTenure& tenure, std::int64_t chainIndex);

} // namespace quillmar::sessionstore::journalrows
