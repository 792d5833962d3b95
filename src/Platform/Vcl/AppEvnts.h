#pragma once
// The application-events component: a form's own view of the application's messages, activation
// and errors, next to (never instead of) the application-wide handlers.

#include "Platform/Vcl/Forms.h"

class TApplicationEvents : public TComponent {
  VESK_CLASS(TApplicationEvents)

 public:
  explicit TApplicationEvents(TComponent* owner);
  ~TApplicationEvents() override;

  TNotifyEvent OnActivate;
  TNotifyEvent OnDeactivate;
  TMessageEvent OnMessage;
  TExceptionEvent OnException;
};

// A message number that stays the same for the same name for the life of the process (from 0xC000
// up, names matched without regard to letter case, as the desktop does).
std::uint32_t RegisterWindowMessage(const AnsiString& name);

// Queues a message for the application's message loop.
void PostAppMessage(const TMsg& msg);
// Hands a message to the application's filter, then to every application-events component in
// creation order, until one marks it handled; returns whether one did.
bool DispatchAppMessage(TMsg& msg);
// The application became the active one, or stopped being it (the backend tells).
void ApplicationActivated();
void ApplicationDeactivated();
// Offers an exception to the components' OnException; false when none has a handler.
bool DispatchAppException(TObject* sender, const Exception& e);
