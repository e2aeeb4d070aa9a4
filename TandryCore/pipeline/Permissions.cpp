/*
 * Answers access questions from the subclass's authorization status, asking the user only while no
 * decision exists yet.
 */
#include "pipeline/Permissions.h"

bool Permissions::isDenied(MediaType type)
{
    const AuthorizationStatus status = authorizationStatus(type);
    return status == AuthorizationStatus::restricted || status == AuthorizationStatus::denied;
}

QCoro::Task<bool> Permissions::request(MediaType type)
{
    switch (authorizationStatus(type)) {
    case AuthorizationStatus::authorized:
        co_return true;
    case AuthorizationStatus::notDetermined: {
        const bool granted = co_await askUser(type);
        co_return granted;
    }
    case AuthorizationStatus::restricted:
    case AuthorizationStatus::denied:
        break;
    }
    // Restricted and denied reach here and give false without asking.
    co_return false;
}
