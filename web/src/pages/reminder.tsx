import "../styles/reminder.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { ReminderApp } from "../reminder/ReminderApp";

createRoot(document.getElementById("reminder-root")!).render(
  <StrictMode>
    <ReminderApp />
  </StrictMode>,
);
