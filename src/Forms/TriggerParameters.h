#pragma once
// Around a system-trigger call: the dialog that asks for the trigger's parameters and packs them
// into the call, and the files that an answer returns for file parameters. They sit with the forms
// (the dialog is a generated parameter form driven by a form controller).

#include "Platform/Rtl/Strings.h"

class TComponent;
class TDataSet;
class TPacker;

// True: go on with the call (no parameters, or the dialog was confirmed and the packet filled).
bool InputTriggerParameters(TDataSet* triggers, TDataSet* parameters, TPacker* request, double triggerId);
// Writes the parameter values from the form's controls: plain form ("Parameter<n>.Name"/".Value"
// from 1) or the lookup-query form ("Parameter<k>", "Parameter<k>Type", ... from 0).
void BuildTriggerPacket(TComponent* form, double triggerId, TDataSet* parameters, TPacker* packet, bool queryForm);
// Writes the files of an answer. The request is the call's own packet: a file is written where the
// user chose it for that parameter in this call's dialog; any other path is offered in a save
// dialog under its bare name. False after the first failure.
bool SaveTriggerFileParameters(TPacker* answer, TPacker* request);
