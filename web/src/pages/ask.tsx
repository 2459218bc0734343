import "../styles/ask.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { AskApp } from "../ask/AskApp";

createRoot(document.getElementById("ask-root")!).render(
  <StrictMode>
    <AskApp />
  </StrictMode>,
);
