#ifndef TORVEL_QEL_HALVEX_H
#define TORVEL_QEL_HALVEX_H

/// \file
/// The umbrella header: includes every exported header of the library.

#include "torvel/qel/halvex/broker_side.h"
#include "torvel/qel/halvex/connect_to_qel_command_response.h"
#include "torvel/qel/halvex/connection_details.h"
#include "torvel/qel/halvex/endpoints.h"
#include "torvel/qel/halvex/export.h"
#include "torvel/qel/halvex/last_error.h"
#include "torvel/qel/halvex/notification.h"
#include "torvel/qel/halvex/result.h"
#include "torvel/qel/halvex/transport.h"
#include "torvel/qel/halvex/version.h"

/// \namespace Torvel::Qel::Halvex
/// Everything the library exports: the records, the endpoints and their
/// factory, the failure reasons, the broker-side calls and the version.

#endif
