// Writes the host's PDF and recognition configuration into one settings
// collection.
#pragma once

#include "KernelApi.h"
#include "qv-nuance.h"

namespace qv::nuance {

// Applies `config` (not null) to collection `sid`. Returns 0 when every step
// succeeded (warnings count as success), else the filtered code of the first
// failing step; earlier steps stay applied. An enumeration value outside its
// enumerators fails its step with API_ERROR_ERR and writes nothing for it.
RECERR configureSid(int sid, const NuancePdfConfig* config);

}  // namespace qv::nuance
