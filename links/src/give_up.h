// The links' own: whether a wait to send gives up now (SetLinkGiveUp).
#pragma once

bool LinkGivingUp();
