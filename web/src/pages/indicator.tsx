import "../styles/indicator.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { IndicatorApp } from "../indicator/IndicatorApp";

createRoot(document.getElementById("indicator-root")!).render(
  <StrictMode>
    <IndicatorApp />
  </StrictMode>,
);
