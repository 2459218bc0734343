import type { FallbackProps } from "react-error-boundary";
import { errorText } from "./format";
import type { Root } from "./root";
import type { TabId } from "./tabs";
import { AiTab } from "./tabs/AiTab";
import { DictationTab } from "./tabs/DictationTab";
import { FilesTab } from "./tabs/FilesTab";
import { GeneralTab } from "./tabs/GeneralTab";
import { HistoryTab } from "./tabs/HistoryTab";
import { ModesTab } from "./tabs/ModesTab";
import { PrivacyTab } from "./tabs/PrivacyTab";
import { RemindersTab } from "./tabs/RemindersTab";
import { SnippetsTab } from "./tabs/SnippetsTab";
import { UsageTab } from "./tabs/UsageTab";
import { VocabTab } from "./tabs/VocabTab";
import { NoticeBox } from "./widgets";

/** The active tab's own content, below the title. */
export function TabContent({ tab, root }: { tab: TabId; root: Root }) {
  switch (tab) {
    case "general":
      return <GeneralTab root={root} />;
    case "dictation":
      return <DictationTab root={root} />;
    case "modes":
      return <ModesTab />;
    case "vocab":
      return <VocabTab />;
    case "snippets":
      return <SnippetsTab />;
    case "files":
      return <FilesTab />;
    case "ai":
      return <AiTab root={root} />;
    case "reminders":
      return <RemindersTab />;
    case "privacy":
      return <PrivacyTab root={root} />;
    case "usage":
      return <UsageTab root={root} />;
    case "history":
      return <HistoryTab />;
  }
}

/** What a tab that broke shows in its place. */
export function TabFailed({ error }: FallbackProps) {
  return (
    <NoticeBox>
      <div role="alert">{"Fanen kunne ikke vises: " + (error instanceof Error ? error.message : errorText(error))}</div>
    </NoticeBox>
  );
}
