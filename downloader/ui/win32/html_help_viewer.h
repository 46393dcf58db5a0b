#pragma once
// The help viewer of the Windows build: HTML Help where the platform has it, else
// whatever the shell opens the file with.

#include "downloader/ui/help.h"

namespace dravik {

class HtmlHelpViewer final : public HelpViewer {
 public:
  bool DisplayTopic(const std::string& path) override;
};

}  // namespace dravik
