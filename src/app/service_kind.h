// The six tracked services, in the board's row order from top to bottom.
#pragma once

namespace app {

enum class ServiceKind { TireAndFluids, OilChange, BrakeCheck, TuneUp, Transmission, Inspection };

} // namespace app
