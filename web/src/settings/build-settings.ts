// Values fixed when the program is built (cmake/BuildSettings.cmake).
declare const __VOKARI_API_BASE__: string;
declare const __VOKARI_API_BASE_EU__: string;
declare const __VOKARI_WEBSITE__: string;

export const API_BASE = __VOKARI_API_BASE__;
export const API_BASE_EU = __VOKARI_API_BASE_EU__;
export const WEBSITE = __VOKARI_WEBSITE__;

// OpenAI's developer platform, where keys are made and credit is bought.
export const PLATFORM_HOST = "platform.openai.com";
export const API_KEYS_URL = `https://${PLATFORM_HOST}/api-keys`;
export const BILLING_URL = `https://${PLATFORM_HOST}/settings/organization/billing/overview`;
export const SECRET_KEY_PREFIX = "sk-";
