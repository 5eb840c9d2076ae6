// The installed title's own answers to RPC calls that no IOP side handled:
// calls to its drivers whose modules are not run. SIF asks here after the
// IOP side; the answers belong to the title profile (TitleProfile::rpcAnswers).
#pragma once

#include "iop/iop_host.h"
#include "platform/int_types.h"

// Fills reply (handled, replyAddress) and returns true when the installed
// profile answers the call; false, reply untouched, otherwise.
bool answerTitleRpc(u8* rdram, const halx::iop::SifRpcRequest& request, halx::iop::SifRpcReply& reply);

// The shipped title's answers: its CD read-retry setting and its sound
// driver's load acknowledgement.
bool answerShippedTitleRpc(u8* rdram, const halx::iop::SifRpcRequest& request, halx::iop::SifRpcReply& reply);
